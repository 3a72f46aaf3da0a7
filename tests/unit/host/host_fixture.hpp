// Host commands on a temporary application-data directory, with a real worker
// pool, a real network thread and a loop driven by the test.
#pragma once

#include "base/run_sync.hpp"
#include "host/host_commands.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace lumora::test {

struct HostFixture : ::testing::Test {
    TempDir data;
    RunLoop loop;
    WorkerPool pool{4};
    net::HttpClient http;
    host::HostCommands host{loop, pool, http, [this] { return data.path(); }, shortLimits()};

    static host::DownloadLimits shortLimits() {
        host::DownloadLimits limits;
        limits.connectTimeoutMs = 2000;
        limits.stallSeconds = 1;
        return limits;
    }

    template <class T> T run(Task<T> task) { return runSync(loop, std::move(task), 30000); }

    // The failure text of a command, or "" when it succeeded.
    template <class T> std::string failure(Task<T> task) {
        try {
            run(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::filesystem::path at(const std::string& relative) const { return data.path() / relative; }
};

} // namespace lumora::test
