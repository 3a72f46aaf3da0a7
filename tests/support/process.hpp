// Runs a program of the build to completion, for tests of the command-line tools.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumora::test {

struct ProcessResult {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;
    std::string err;
};

// `env` entries ("NAME=value") are added to this process's environment.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = "");

// Starts a program without waiting for it, its input, output and errors in
// files; `env` as for runProcess. Throws when it cannot start.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::filesystem::path& err);

} // namespace lumora::test
