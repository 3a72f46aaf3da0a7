/*
 * Keeps one login, the token and its customer id, as a small JSON file in the given folder. read
 * reads at most one byte past the limit and parses with bounds. A missing file means nothing is
 * kept, and a damaged one is removed. keep writes atomically with owner-only permissions and calls
 * forget on any failure. forget removes the file and only logs an error.
 */
#include "service/kept_login.hpp"

#include "base/atomic_file.hpp"
#include "base/file_access.hpp"
#include "base/logger.hpp"
#include "base/utf8_path.hpp"
#include "service/json_read.hpp"

#include <fstream>
#include <system_error>

namespace lumora::service {
namespace {

constexpr const char* kScope = "keptLogin";
namespace fs = std::filesystem;

// A token is a few hundred bytes; the file is read no further than this.
constexpr JsonLimits kKeptFileLimits{64 * 1024, 4};

} // namespace

KeptLogin::KeptLogin(fs::path folder) : folder_(std::move(folder)) {}

std::optional<KeptToken> KeptLogin::read() const {
    std::error_code ec;
    // An error while checking counts as no file; nothing throws here.
    if (!fs::exists(file(), ec)) return std::nullopt;
    std::ifstream in(file(), std::ios::binary);
    // The buffer holds one byte more than the limit, so a longer file reaches parseBoundedJson
    // longer than its limit instead of cut to fit it.
    std::string content(kKeptFileLimits.maxBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    const Json j = parseBoundedJson<Json>(content, kKeptFileLimits);
    KeptToken kept{text(j, "token"), text(j, "customerId")};
    // Both fields must be non-empty. text gives "" for a missing or non-text member, so an object
    // lacking either one is treated as damaged and removed.
    if (!in.bad() && !kept.token.empty() && !kept.customerId.empty()) return kept;
    log::warn(kScope, "The kept login cannot be read or is damaged; none is kept", utf8FromPath(file()));
    forget();
    return std::nullopt;
}

bool KeptLogin::keep(const KeptToken& login) const {
    try {
        // The private folder is made before the write, so the first keep works in a fresh data
        // directory.
        makePrivateFolder(folder_);
        const Json j = {{"token", login.token}, {"customerId", login.customerId}};
        writeFileAtomically(file(), j.dump(), fs::perms::owner_read | fs::perms::owner_write);
        return true;
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not keep the login on this computer", e.what());
        forget();  // never an older login in its place
        return false;
    }
}

void KeptLogin::forget() const {
    std::error_code ec;
    fs::remove(file(), ec);
    if (ec) log::warn(kScope, "Could not remove the kept login", ec.message());
}

} // namespace lumora::service
