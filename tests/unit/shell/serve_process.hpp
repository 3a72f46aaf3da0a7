// lumora-music in serve mode as a process of its own, for tests that stop it
// as a power cut or a kill would and start it again on the same data
// directory. Its sound goes to SDL's disk driver, into a file the test reads.
#pragma once

#include "serve_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace lumora::test {

// Polls `done` every 50 ms until it holds or `limit` has passed.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether the device file holds a sample above `threshold` (the output writes 32-bit floats).
inline bool sounded(const std::filesystem::path& device, float threshold = 0.01f) {
    const std::string bytes = readFile(device);
    for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
        float sample = 0;
        std::memcpy(&sample, bytes.data() + i, sizeof sample);
        if (sample > threshold || sample < -threshold) return true;
    }
    return false;
}

class ServeProcess {
public:
    // Starts LUMORA_MUSIC on `dataDir` against `apiUrl`, writing its sound to
    // `device`, and waits until it listens.
    ServeProcess(const std::filesystem::path& dataDir, const std::string& apiUrl, const std::filesystem::path& device)
        : out_(device.parent_path() / (device.filename().string() + ".out")) {
        std::vector<std::string> env = {"LUMORA_DATA_DIR=" + dataDir.string(), "SDL_AUDIODRIVER=disk",
                                        "SDL_DISKAUDIOFILE=" + device.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LUMORA_DATA_DIR=", 16) != 0 && std::strncmp(*e, "SDL_", 4) != 0) env.emplace_back(*e);
        std::vector<std::string> argv = {LUMORA_MUSIC, "--serve", "0", "--api-url", apiUrl};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            ADD_FAILURE() << "cannot start " << argv[0];
            return;
        }
        std::string printed;
        waitFor([&] { return (printed = readFile(out_)).find('\n') != std::string::npos; }, std::chrono::seconds(30));
        const auto at = printed.find("url=http://127.0.0.1:");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the program printed no address: " << printed;
            return;
        }
        port_ = std::stoi(printed.substr(at + 21));
        session_ = serveSession(port_, printed.substr(printed.find("?key=") + 5, 32));
    }
    ~ServeProcess() { stop(SIGKILL); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool listening() const { return port_ > 0; }

    // One bridge call; null when there was no answer.
    nlohmann::json call(const std::string& request) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30);
        const auto res = c.Post("/bridge/call", session_, request, "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }

    // Sends `signal` and waits for the end.
    void stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    }

    std::filesystem::path out_;
    pid_t pid_ = 0;
    int port_ = 0;
    httplib::Headers session_;
};

} // namespace lumora::test
