// Runs a program of the build, to completion for tests of the command-line
// tools, or beside the test for tests of a program that serves.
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

// A program running beside the test, its standard output and error going to
// files that can be read while it runs. Killed (SIGKILL) if it still runs when
// the object goes.
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    std::string out() const;
    std::string err() const;
    // Whether `text` shows on its standard output or error within `seconds`.
    bool waitForOutput(const std::string& text, double seconds) const;
    void signal(int number);
    // Its exit status, 128 + N when signal N ended it, or -1 while it still runs after `seconds`.
    int wait(double seconds);

private:
    std::filesystem::path io_;
    pid_t pid_ = -1;
};

} // namespace lumora::test
