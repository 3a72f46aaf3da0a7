// lumora-music in serve mode as a process of its own, for tests that stop it
// as a power cut or a kill would and start it again on the same data
// directory. Its sound goes to SDL's disk driver, into a file the test reads.
#pragma once

#include "serve_session.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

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

// A catalogue of one customer ("ana@example.com", "s3nha") with one playlist of
// three tracks of `seconds` each, no events, no crossfade.
inline nlohmann::json threeTracks(int seconds) {
    nlohmann::json catalogue = nlohmann::json::parse(R"({
  "customers": [{
    "id": "c1", "email": "ana@example.com", "password": "s3nha", "name": "Loja da Ana", "logo": "",
    "playlists": ["p1"], "events": [], "events_settings": [],
    "player_configurations": {"music_volume": 80, "event_volume": 40, "cross_fade": 0}
  }],
  "playlists": [{"id": "p1", "name": "Rock", "updated_at": "u1", "items": [
    {"type": 1, "item_id": "t1"}, {"type": 1, "item_id": "t2"}, {"type": 1, "item_id": "t3"}
  ]}],
  "metadata": [
    {"id": "t1", "title": "Um", "artist": "A", "seed": 1},
    {"id": "t2", "title": "Dois", "artist": "B", "seed": 2},
    {"id": "t3", "title": "Três", "artist": "C", "seed": 3}
  ]
})");
    for (auto& track : catalogue["metadata"]) track["duration"] = seconds;
    return catalogue;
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

// Whether any file under `dir` holds `bytes`.
inline bool anyFileHolds(const std::filesystem::path& dir, const std::string& bytes) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && readFile(e.path()).find(bytes) != std::string::npos) return true;
    return false;
}

class ServeProcess {
public:
    // Starts LUMORA_MUSIC on `dataDir` against `apiUrl` with `options` after
    // them, writing its sound to `device` (its output and errors beside it),
    // and waits until it listens.
    ServeProcess(const std::filesystem::path& dataDir, const std::string& apiUrl, const std::filesystem::path& device,
                 const std::vector<std::string>& options = {})
        : out_(device.string() + ".out"), err_(device.string() + ".err") {
        std::vector<std::string> argv = {LUMORA_MUSIC, "--serve", "0", "--api-url", apiUrl};
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = spawnProcess(argv,
                            {"LUMORA_DATA_DIR=" + dataDir.string(), "SDL_AUDIODRIVER=disk",
                             "SDL_DISKAUDIOFILE=" + device.string()},
                            "/dev/null", out_, err_);
        std::string printed;
        waitFor([&] { return (printed = readFile(out_)).find('\n') != std::string::npos; }, std::chrono::seconds(30));
        const auto at = printed.find("url=http://127.0.0.1:");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the program printed no address: " << printed << errors();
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
    nlohmann::json call(const std::string& name, const nlohmann::json& args) const {
        return call(nlohmann::json{{"id", 1}, {"call", name}, {"args", args}}.dump());
    }
    // What a page that opens now would be shown, without the page's own start.
    nlohmann::json snapshot() const { return call(R"({"id":1,"call":"view.snapshot"})")["ok"]; }

    // Sends `signal` and waits up to 30 s for the end (then kills it); its
    // exit status, or -1 when it did not exit by itself.
    int stop(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = 0;
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const { return readFile(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = 0;
    int port_ = 0;
    httplib::Headers session_;
};

} // namespace lumora::test
