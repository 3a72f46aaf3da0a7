// The login kept on this computer, so that a player that starts with nobody at
// it (a timer, a power cut) logs itself in. It is the bearer token and the
// customer it belongs to, never the password, in one file that only the user
// can read: the file 0600 in a folder 0700, written atomically. No secret
// store: a shop's PC that logs its user in by itself has that store locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumora::service {

struct KeptToken {
    std::string token;
    std::string customerId;
};

class KeptLogin {
public:
    // `folder` holds the file (the data directory's "kept-login").
    explicit KeptLogin(std::filesystem::path folder);

    // What is kept; none when nothing is, and none (with a warning, the file
    // removed) when the file cannot be read or holds no login.
    std::optional<KeptToken> read() const;
    // False, with a warning, when it could not be written; nothing is kept then.
    bool keep(const KeptToken& login) const;
    // Removes what is kept; a failure is a warning.
    void forget() const;

    std::filesystem::path file() const { return folder_ / "token.json"; }

private:
    std::filesystem::path folder_;
};

} // namespace lumora::service
