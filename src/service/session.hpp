// The login session of the core: one Session whose state every screen sees
// through the view bridge. It restores what the local store holds, logs in
// (token, customer, preferences, cache sync, saved preferences) and logs out.
// It is the one owner of the stored session keys and of the kept login:
// nothing else writes or removes them, and the state in memory stands even
// when the data directory cannot be written.
#pragma once

#include "base/event_loop.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "host/host_commands.hpp"
#include "service/api_client.hpp"
#include "service/kept_login.hpp"
#include "service/local_store.hpp"
#include "service/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

// The message the login screen shows while a lapsed login's player goes on.
inline constexpr const char* kSessionLapsedMessage = "Sessão expirada — entre novamente para atualizar as músicas";
// How long a lapsed login's player goes on after the service last answered.
inline constexpr std::int64_t kLapsedPlayLimitMs = 7LL * 24 * 60 * 60 * 1000;

// How the core holds a customer.
enum class SessionMode {
    LoggedOut,
    ForThisPage,  // logged in until the next page start, logout or refused token
    Kept,         // logged in, with the token kept on this computer across restarts
    // The service refused a kept token: the screens ask for a login while the
    // player goes on with what it has, until a login, a logout or the limit.
    Lapsed,
};

struct SessionState {
    SessionMode mode = SessionMode::LoggedOut;
    std::optional<Customer> customer;
    std::optional<std::string> token;  // never leaves the core
    bool loading = true;
    std::optional<std::string> error;
    std::optional<CustomerPreferences> preferences;
    bool offline = false;  // the last sync could not reach the service

    bool isAuthenticated() const { return mode == SessionMode::ForThisPage || mode == SessionMode::Kept; }
};

// What a sync of the preferences came to.
enum class SyncOutcome {
    Changed,      // the preferences differ from those held, which now follow them
    Unchanged,
    Unreachable,  // no connection, a time-out or a 5xx: worth trying again soon
    Refused,      // a 401, or no token to send: the session has reacted to it
    Failed,       // any other answer
};

class Session {
public:
    Session(EventLoop& loop, ApiClient& api, LocalStore& store, host::Host& host, const KeptLogin& kept);

    const SessionState& state() const { return state_; }
    // After every change of state.
    Signal<>& changed() { return changed_; }
    // A path the views go to, replacing the current history entry ("/player", "/login").
    Signal<const std::string&>& navigate() { return navigate_; }
    // The service refused the token: the views load afresh at "/".
    Signal<>& reload() { return reload_; }

    // The program starts: a kept login is restored as its login left it, with
    // no page needed. Without one, or without a stored customer of its own, the
    // session stays as it is and the kept file is left for the next login.
    void resumeKept();
    // A page starts: a token that is not kept goes, since such a login lasts
    // one page, and what else is stored is restored. A kept login stands (the
    // page goes to "/player"), and so does a lapsed one.
    void startPage();
    void restore();
    // True on success (having navigated to "/player"); false with `error` set,
    // or with none when a refused token has reset the session. The token this
    // login receives stays stored only when it succeeds; `keep` keeps it on
    // this computer, and a login without it ends any kept login at once.
    Task<bool> login(std::string email, std::string password, bool keep = false);
    void logout();
    // The message of the last failed login, kept also when a refused token
    // reset the session and so left no `error` to show.
    const std::optional<std::string>& loginFailure() const { return loginFailure_; }
    // Fetches the preferences of the session's customer again and compares
    // their stamps as a login does, deleting nothing: the player's files stay
    // where they are. Changed preferences replace the stored ones and the
    // state's; any answer marks the time of the sync from the loop's clock.
    Task<SyncOutcome> refreshPreferences();
    // Whether the last sync reached the service, as the views show it.
    void setOffline(bool offline);
    // The service answered a login or a sync at `wallMs` (milliseconds since
    // the epoch): what the cache holds is current as of then.
    void markSynced(std::int64_t wallMs);
    std::optional<std::int64_t> lastSynced() const;
    // The preferences save of the last login is still being written.
    bool saving() const { return background_.size() != 0; }

private:
    Task<bool> runLogin(std::string email, std::string password, bool keep);
    Task<SyncOutcome> runRefresh();
    // The stored session read into a state of `mode`, or a logged-out one
    // (also when `onlyCustomer` is given and the stored customer is another).
    SessionState readStored(SessionMode mode, std::string_view onlyCustomer = {});
    void refused();
    void checkLapse();
    void set(SessionState s);

    EventLoop& loop_;
    ApiClient& api_;
    LocalStore& store_;
    host::Host& host_;
    const KeptLogin& kept_;
    SessionState state_;
    Timer lapseCheck_;  // while lapsed: when to look at the limit again
    std::optional<std::string> loginFailure_;
    unsigned resets_ = 0;   // sessions dropped because the service refused the token
    TaskScope background_;  // the preferences save that the login does not wait for
    Signal<> changed_;
    Signal<const std::string&> navigate_;
    Signal<> reload_;
    Signal<>::Connection unauthorized_;
};

} // namespace lumora::service
