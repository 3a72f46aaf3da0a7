#include "host/host_commands.hpp"

#include "base/atomic_file.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "base/utf8_path.hpp"
#include "host/folder_name.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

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

// A file under configuracoes/: nothing when it is not there, or when it is
// larger than `limit` (then it is not read).
std::optional<std::string> readSaved(const fs::path& file, std::uintmax_t limit) {
    if (!pathExists(file)) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) fail(ec);
    if (size > limit) {
        log::warn("host", "A saved file is too large to read; ignoring it", utf8FromPath(file));
        return std::nullopt;
    }
    return readText(file);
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

// Where a track's file lives: events/{trackId}.mp3, or musicas/{folder}/{trackId}.mp3
// ("tracks" for an empty cleaned name). Refuses names that would leave the folder.
fs::path trackFile(const fs::path& root, const std::string& trackId, const std::string& folderName) {
    const std::string name = playlistFolder(folderName);
    if (trackId.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        throw std::invalid_argument("invalid track id: " + trackId);
    const fs::path folder =
        name == "events" ? root / "events" : root / "musicas" / pathFromUtf8(name.empty() ? "tracks" : name);
    return folder / pathFromUtf8(trackId + ".mp3");
}

// What download_track writes before a track is whole: the track's file name
// with the temporary suffix.
bool isPartialDownload(const fs::path& file) {
    return isTemporarySibling(file) && file.filename().stem().stem().extension() == ".mp3";
}

// The partial downloads in musicas/*/ and events/; folders that cannot be read are passed over.
std::vector<fs::path> partialDownloads(const fs::path& root) {
    std::vector<fs::path> folders{root / "events"};
    std::error_code ec;
    for (fs::directory_iterator it(root / "musicas", ec), end; !ec && it != end; it.increment(ec))
        if (std::error_code ignored; it->is_directory(ignored) && !it->is_symlink(ignored)) folders.push_back(it->path());
    std::vector<fs::path> found;
    for (const fs::path& folder : folders) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (std::error_code ignored; isPartialDownload(it->path()) && it->is_regular_file(ignored))
                found.push_back(it->path());
    }
    return found;
}

// Keeps a download's partial file in the set for as long as the download runs.
class Registered {
public:
    Registered(std::set<fs::path>& set, fs::path file) : set_(set), file_(std::move(file)) { set_.insert(file_); }
    ~Registered() { set_.erase(file_); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    std::set<fs::path>& set_;
    fs::path file_;
};

} // namespace

HostCommands::HostCommands(Executor& loop, WorkerPool& pool, net::HttpClient& http, DataDir dataDir,
                           DownloadLimits limits)
    : loop_(loop), pool_(pool), http_(http), dataDir_(std::move(dataDir)), limits_(limits) {}

Task<std::string> HostCommands::get_saved_preferences() {
    auto job = [dir = dataDir_] {
        return readSaved(dir() / "configuracoes" / "preferences.json", kSavedPreferencesMaxBytes).value_or("{}");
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
        removeTree(root / "musicas" / pathFromUtf8(name));
    };
    co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::removeStalePartialFiles() {
    partialsSwept_ = true;
    try {
        auto find = [dir = dataDir_] { return partialDownloads(dir()); };
        std::vector<fs::path> stale = co_await pool_.run(loop_, std::move(find));
        // A partial file is named before its download starts, so one found on
        // disk that is not in the set now is not this object's.
        std::erase_if(stale, [this](const fs::path& file) { return downloading_.count(file) > 0; });
        if (stale.empty()) co_return;
        auto remove = [stale] {
            std::size_t removed = 0;
            for (const fs::path& file : stale) {
                std::error_code ec;
                if (fs::remove(file, ec)) ++removed;
            }
            return removed;
        };
        const std::size_t removed = co_await pool_.run(loop_, std::move(remove));
        log::info("host", "Removed " + std::to_string(removed) + " partial download(s) left by an earlier run");
    } catch (const std::exception& e) {
        log::warn("host", "Could not look for partial downloads left by an earlier run", std::string(e.what()));
    }
}

Task<std::string> HostCommands::download_track(std::string url, std::string trackId, std::string folderName) {
    return fetchTrack(std::move(url), std::move(trackId), std::move(folderName), /*refresh=*/false);
}

Task<std::string> HostCommands::refresh_track(std::string url, std::string trackId, std::string folderName) {
    return fetchTrack(std::move(url), std::move(trackId), std::move(folderName), /*refresh=*/true);
}

Task<std::string> HostCommands::fetchTrack(std::string url, std::string trackId, std::string folderName, bool refresh) {
    if (!partialsSwept_) co_await removeStalePartialFiles();
    struct Target {
        fs::path file;
        bool present;
    };
    auto locate = [dir = dataDir_, trackId, folderName]() -> Target {
        const fs::path file = trackFile(dir(), trackId, folderName);
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) fail(ec);
        return {file, pathExists(file)};
    };
    const Target target = co_await pool_.run(loop_, std::move(locate));
    if (target.present && !refresh) co_return utf8FromPath(target.file);

    // The body goes to a temporary file that only becomes the track once it is
    // complete, so a file under the final name is always whole; the rename
    // leaves a file that is open elsewhere to whoever holds it.
    net::HttpRequest request = net::HttpRequest::get(std::move(url));
    request.saveTo = temporarySibling(target.file);
    request.requireSuccess = true;
    request.connectTimeoutMs = limits_.connectTimeoutMs;
    // Less than one byte a second over the whole period: nothing arrived.
    request.lowSpeedBytes = 1;
    request.lowSpeedSeconds = limits_.stallSeconds;
    const fs::path partial = *request.saveTo;
    const Registered underWay(downloading_, partial);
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
    co_return utf8FromPath(target.file);
}

Task<std::optional<std::string>> HostCommands::stored_track(std::string trackId, std::string folderName) {
    auto look = [dir = dataDir_, trackId = std::move(trackId),
                 folderName = std::move(folderName)]() -> std::optional<std::string> {
        const fs::path file = trackFile(dir(), trackId, folderName);
        if (!pathExists(file)) return std::nullopt;
        return utf8FromPath(file);
    };
    co_return co_await pool_.run(loop_, std::move(look));
}

Task<void> HostCommands::delete_track(std::string trackId, std::string folderName) {
    auto remove = [dir = dataDir_, trackId = std::move(trackId), folderName = std::move(folderName)] {
        std::error_code ec;
        fs::remove(trackFile(dir(), trackId, folderName), ec);
        if (ec) fail(ec);
    };
    co_await pool_.run(loop_, std::move(remove));
}

Task<std::string> HostCommands::get_saved_load() {
    auto job = [dir = dataDir_] {
        return readSaved(dir() / "configuracoes" / "saved-load.json", kSavedLoadMaxBytes).value_or("");
    };
    co_return co_await pool_.run(loop_, std::move(job));
}

Task<void> HostCommands::save_load(std::string content) {
    auto job = [dir = dataDir_, content = std::move(content)] {
        saveText(dir() / "configuracoes", "saved-load.json", content);
    };
    co_await pool_.run(loop_, std::move(job));
}

} // namespace lumora::host
