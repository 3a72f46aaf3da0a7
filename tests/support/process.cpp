/*
 * Starts child processes for tests with posix_spawn, with their stdin, stdout and stderr tied to
 * files. runProcess runs one to completion with the given input and returns its exit code and both
 * outputs. RunningProcess keeps one running in its own temporary directory, where the test can
 * poll its output files, signal it and wait for it with a deadline; destroying it kills and reaps
 * the child. Both start the child with the caller's environment, plus the given entries, which
 * override inherited ones of the same name.
 */
#include "support/process.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumora::test {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
    // An entry of `env` replaces the variable of the same name: getenv would find the first.
    const auto named = [&](std::string_view entry) {
        return std::any_of(env.begin(), env.end(), [&](std::string_view e) {
            const auto eq = e.find('=');
            // The prefixes compared include the '=', so "HOME=/x" drops an inherited HOME but
            // keeps HOMEDIR: for "HOMEDIR=..." the first five characters are "HOMED", not "HOME=".
            return eq != std::string_view::npos && entry.substr(0, eq + 1) == e.substr(0, eq + 1);
        });
    };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (!named(*e)) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes arrays of non-const char*, so the strings are copied into vectors that
    // outlive the call; args[0] is used as the program path, with no PATH search.
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Output files are created or truncated, so a run never sees output left over from an earlier
    // one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

namespace {

// A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
// 137.
int statusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input) {
    TempDir io;
    const auto in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
    writeFile(in, input);
    const pid_t pid = spawnProcess(argv, env, in, out, err);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Here a child ended by a signal reports -1, unlike RunningProcess::wait, which reports 128
    // plus the signal.
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, readFile(out), readFile(err)};
}

// The directory name joins this process's id and the object's address, so live RunningProcess
// objects never share files.
RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : io_(std::filesystem::temp_directory_path() / ("lumora-process-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::create_directories(io_);
    writeFile(io_ / "in", "");
    pid_ = spawnProcess(argv, env, io_ / "in", io_ / "out", io_ / "err");
}

RunningProcess::~RunningProcess() {
    // Killing and then reaping leaves no zombie. After a successful wait pid_ is -1, so a pid the
    // system may have reused is never signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(io_, ignored);
}

std::string RunningProcess::out() const { return readFile(io_ / "out"); }
std::string RunningProcess::err() const { return readFile(io_ / "err"); }

// Each pass rereads both whole files, every 20 ms, until the text appears in either one or the
// deadline passes.
bool RunningProcess::waitForOutput(const std::string& text, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RunningProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

// On timeout it returns -1 and keeps pid_, so the destructor still kills the child. It also
// returns -1 when the child has already been waited for.
int RunningProcess::wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
        int wstatus = 0;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;
            return statusOf(wstatus);
        }
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace lumora::test
