#include "host/host_commands.hpp"

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "host/folder_name.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lumora::host {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& ec) { throw std::system_error(ec); }

bool pathExists(const fs::path& p) {
    std::error_code ec;
    const bool found = fs::exists(p, ec);
    if (ec) fail(ec);
    return found;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(std::error_code(errno, std::generic_category()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail(std::error_code(errno ? errno : EIO, std::generic_category()));
    if (!isValidUtf8(text)) throw std::runtime_error("stream did not contain valid UTF-8");
    return text;
}

void saveText(const fs::path& folder, const char* name, const std::string& content) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(ec);
    writeFileAtomically(folder / name, content);
}

void removeTree(const fs::path& folder) {
    if (!pathExists(folder)) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) fail(ec);
}

// Where a playlist's files live, or a refusal for names that would designate
// musicas itself or a folder above it.
std::string playlistFolder(const std::string& folderName) {
    std::string name = clean_folder_name(folderName);
    if (!name.empty() && isOnlyDots(name)) throw std::invalid_argument("invalid folder name: " + folderName);
    return name;
}

} // namespace

HostCommands::HostCommands(Executor& loop, WorkerPool& pool, net::HttpClient& http, DataDir dataDir,
                           DownloadLimits limits)
    : loop_(loop), pool_(pool), http_(http), dataDir_(std::move(dataDir)), limits_(limits) {}

Task<std::string> HostCommands::get_saved_preferences() {
    auto job = [dir = dataDir_]() -> std::string {
        const fs::path file = dir() / "configuracoes" / "preferences.json";
        if (!pathExists(file)) return "{}";
        return readText(file);
    };
    co_return co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::save_preferences(std::string content) {
    auto job = [dir = dataDir_, content = std::move(content)] {
        saveText(dir() / "configuracoes", "preferences.json", content);
    };
    co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::save_event_settings(std::string content) {
    auto job = [dir = dataDir_, content = std::move(content)] {
        saveText(dir() / "event_settings", "event_settings.json", content);
    };
    co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::delete_events_folder() {
    auto job = [dir = dataDir_] { removeTree(dir() / "events"); };
    co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::delete_playlist_folder(std::string folderName) {
    auto job = [dir = dataDir_, folderName = std::move(folderName)] {
        const fs::path root = dir();
        const std::string name = playlistFolder(folderName);
        if (name.empty()) throw std::invalid_argument("invalid folder name: " + folderName);
        removeTree(root / "musicas" / name);
    };
    co_await pool_.run(loop_, std::move(job));
}

Task<std::string> HostCommands::download_track(std::string url, std::string trackId, std::string folderName) {
    struct Target {
        fs::path file;
        bool present;
    };
    auto locate = [dir = dataDir_, trackId, folderName]() -> Target {
        const fs::path root = dir();
        std::string name = playlistFolder(folderName);
        if (trackId.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
            throw std::invalid_argument("invalid track id: " + trackId);
        const fs::path folder = name == "events" ? root / "events" : root / "musicas" / (name.empty() ? "tracks" : name);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) fail(ec);
        const fs::path file = folder / (trackId + ".mp3");
        return {file, pathExists(file)};
    };
    const Target target = co_await pool_.run(loop_, std::move(locate));
    if (target.present) co_return target.file.string();

    // The body goes to a temporary file that only becomes the track once it is
    // complete, so a file under the final name is always whole.
    net::HttpRequest request = net::HttpRequest::get(std::move(url));
    request.saveTo = temporarySibling(target.file);
    request.requireSuccess = true;
    request.connectTimeoutMs = limits_.connectTimeoutMs;
    request.lowSpeedBytes = limits_.lowSpeedBytes;
    request.lowSpeedSeconds = limits_.lowSpeedSeconds;
    const fs::path partial = *request.saveTo;
    co_await http_.fetch(loop_, std::move(request));

    auto commit = [partial, file = target.file] {
        std::error_code ec;
        // Another call for the same track may have finished first; either file is whole.
        fs::rename(partial, file, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            fail(ec);
        }
    };
    co_await pool_.run(loop_, std::move(commit));
    co_return target.file.string();
}

} // namespace lumora::host
