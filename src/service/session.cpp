/*
 * Holds the one SessionState and moves it between logged out, for this page, kept and lapsed.
 * login and runLogin fetch the token, customer and preferences and store them. readStored,
 * restore, startPage and resumeKept rebuild a state from the local store, and refused reacts to
 * the API client's unauthorized signal. Every change goes through set, which emits changed and
 * stops the lapse timer outside Lapsed. The resets_ counter lets a login in progress see that a
 * refused token reset the session meanwhile, and the stamp markSynced stores is what checkLapse
 * measures the lapse limit from.
 */
#include "service/session.hpp"

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "service/preferences_sync.hpp"
#include "service/token.hpp"

#include <algorithm>
#include <charconv>

namespace lumora::service {
namespace {

constexpr const char* kScope = "useAuth";
constexpr const char* kSyncScope = "sync";

// Runs on after the login has finished; a failure does not touch the login.
Task<void> savePreferences(host::Host& host, std::string content) {
    // The failure is only taken inside the handler and logged after it, so a std::exception from
    // the save ends here as a warning and never reaches whoever awaits or spawns this task.
    std::string failure;
    try {
        co_await host.save_preferences(std::move(content));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) log::warn(kScope, "⚠️ Erro ao salvar preferências em disco", failure);
}

} // namespace

Session::Session(EventLoop& loop, ApiClient& api, LocalStore& store, host::Host& host, const KeptLogin& kept)
    : loop_(loop), api_(api), store_(store), host_(host), kept_(kept) {
    // Any request the API client sees refused as unauthorized runs refused(); the connection is
    // held in unauthorized_.
    unauthorized_ = api_.unauthorized().connect([this] { refused(); });
}

// The service refused the token.
void Session::refused() {
    if (state_.mode == SessionMode::Lapsed) return;  // already known; the player goes on
    ++resets_;
    store_.remove({kTokenKey, kCustomerKey});  // the preferences stay stored
    if (state_.mode == SessionMode::Kept) {
        // The player goes on with what it has; the screens ask for a login.
        kept_.forget();
        log::warn(kScope, "The service refused the kept login; playing on from what is saved");
        SessionState lapsed;
        lapsed.mode = SessionMode::Lapsed;
        lapsed.loading = false;
        lapsed.error = kSessionLapsedMessage;
        set(std::move(lapsed));
        navigate_.emit("/login");
        // Started after set, since set stops the timer only when the mode is not Lapsed; with no
        // sync stamp, checkLapse ends the session at once.
        checkLapse();
        return;
    }
    // The core drops the session it held, and the views load afresh.
    SessionState fresh;
    fresh.loading = false;
    set(std::move(fresh));
    reload_.emit();
}

// A lapsed login plays on for a limited time after the service last answered,
// as a subscription that ended must stop.
void Session::checkLapse() {
    const auto last = lastSynced();
    // Milliseconds left of the limit since the last sync: a sync 5 days ago leaves 2 days, and a
    // missing or unreadable stamp gives 0, so the session ends immediately.
    const std::int64_t left = last ? *last + kLapsedPlayLimitMs - epochMs(loop_.clock().wallNow()) : 0;
    if (left > 0) {
        // Looked at again at least hourly, so a wall clock set forward counts too.
        constexpr std::int64_t kLookAgainMs = 60 * 60 * 1000;
        // Waits for whichever is shorter, the time left or an hour: 2 days left waits one hour, 20
        // minutes left waits 20 minutes. Each firing checks again and re-arms.
        lapseCheck_ = loop_.after(std::min(left, kLookAgainMs), [this] { checkLapse(); });
        return;
    }
    log::warn(kScope, "Seven days without the service since the kept login lapsed; the player stops");
    // Ending leaves the mode LoggedOut with the lapse message as the error, and set cancels the
    // timer because the mode is no longer Lapsed.
    SessionState ended;
    ended.loading = false;
    ended.error = kSessionLapsedMessage;
    set(std::move(ended));
}

void Session::set(SessionState s) {
    state_ = std::move(s);
    // Only a Lapsed state keeps the lapse timer running; any other state, a new login or a logout
    // included, cancels it before the listeners hear of the change.
    if (state_.mode != SessionMode::Lapsed) lapseCheck_.cancel();
    changed_.emit();
}

void Session::resumeKept() {
    const auto kept = kept_.read();
    if (!kept) return;
    // The kept token goes into the store first because readStored reads the token from there, and
    // the kept customer id limits the restore to that token's customer.
    store_.set(kTokenKey, kept->token);
    SessionState next = readStored(SessionMode::Kept, kept->customerId);
    if (next.isAuthenticated())
        set(std::move(next));
    else
        store_.remove({kTokenKey});
}

void Session::startPage() {
    switch (state_.mode) {
    case SessionMode::Kept: navigate_.emit("/player"); return;
    case SessionMode::Lapsed: return;
    case SessionMode::LoggedOut:
    case SessionMode::ForThisPage: break;
    }
    // With the token removed, readStored finds none, so restore sets a logged-out state with
    // loading false, while the customer and preferences stay stored.
    store_.remove({kTokenKey});
    restore();
}

void Session::restore() { set(readStored(SessionMode::ForThisPage)); }

SessionState Session::readStored(SessionMode mode, std::string_view onlyCustomer) {
    log::debug(kScope, "🔄 Validando sessão armazenada...");
    const auto token = store_.get(kTokenKey);
    const auto customerText = store_.get(kCustomerKey);
    const auto preferencesText = store_.get(kPreferencesKey);
    // Restore starts from nothing, as a screen's fresh session would.
    SessionState next;
    next.loading = false;
    // A session needs a non-empty token and a non-empty customer text. Preferences may be missing;
    // they then stay a null Json and are reset in the state.
    if (token && !token->empty() && customerText && !customerText->empty()) {
        const Json customer = parseBoundedJson<Json>(*customerText, kSavedFileLimits);
        Json preferences;
        if (preferencesText && !preferencesText->empty()) preferences = parseBoundedJson<Json>(*preferencesText, kSavedFileLimits);
        // A customer that is not an object, or preferences text that does not parse within the
        // saved-file limits, counts as damaged and clears all three stored keys below.
        if (customer.is_object() && !preferences.is_discarded()) {
            const Customer c = Customer::read(customer);
            // A mismatch returns logged out without touching the stored keys.
            if (!onlyCustomer.empty() && c.id != onlyCustomer) {
                log::warn(kScope, "The kept login is not the stored customer's; not restored");
                return next;
            }
            log::info(kScope, "✅ Sessão restaurada para: " + c.name);
            next.mode = mode;
            next.customer = c;
            next.token = token;
            next.error.reset();
            if (preferences.is_null())
                next.preferences.reset();
            else
                next.preferences = CustomerPreferences::read(preferences);
            return next;
        }
        log::warn(kScope, "⚠️ Erro ao restaurar sessão, limpando localStorage");
        store_.remove({kTokenKey, kCustomerKey, kPreferencesKey});
    } else {
        log::debug(kScope, "ℹ️ Nenhuma sessão armazenada, iniciando sem autenticação");
    }
    return next;
}

Task<bool> Session::login(std::string email, std::string password, bool keep) {
    // A snapshot of the reset count, compared in the catch to learn whether refused() ran while
    // this login was awaiting.
    const unsigned resetsBefore = resets_;
    // The login stores its token for its own requests; a failed one puts back
    // what was there.
    const auto tokenBefore = store_.get(kTokenKey);
    loginFailure_.reset();
    try {
        co_return co_await runLogin(std::move(email), std::move(password), keep);
    } catch (const std::exception& e) {
        // An exception with an empty message is reported as the generic login error.
        const std::string message = *e.what() ? e.what() : "Erro ao fazer login";
        log::error(kScope, "❌ Erro durante login: " + message);
        loginFailure_ = message;
        // A refused token has already reset the session: the login screen
        // starts again empty, without this failure's message.
        if (resets_ != resetsBefore) co_return false;
        if (tokenBefore)
            store_.set(kTokenKey, *tokenBefore);
        else
            store_.remove({kTokenKey});
        // The error state builds on the current one, keeping its mode, customer and preferences,
        // and only ends loading and sets the message.
        SessionState next = state_;
        next.loading = false;
        next.error = message;
        set(std::move(next));
    }
    co_return false;
}

Task<bool> Session::runLogin(std::string email, std::string password, bool keep) {
    log::info(kScope, "🔐 Iniciando login para: " + email);
    {
        // The loading state goes out before the first request. A login without keep forgets the
        // kept file at once and turns a Kept session into ForThisPage, so a later failure cannot
        // bring the kept login back.
        SessionState next = state_;
        next.loading = true;
        next.error.reset();
        if (!keep) {
            kept_.forget();
            if (next.mode == SessionMode::Kept) next.mode = SessionMode::ForThisPage;
        }
        set(std::move(next));
    }
    log::debug(kScope, "Enviando credenciais para o servidor...");
    const Json token = co_await api_.customerApi.login(std::move(email), std::move(password));
    // Decoded before the token is stored, so a token that is not a string, or not readable as a
    // JWT, throws without touching the store; the get<std::string> below then cannot fail for the
    // type.
    const Json payload = decodeTokenPayload(token);
    const std::string tokenText = token.get<std::string>();
    store_.set(kTokenKey, tokenText);
    // The customer identifier is the payload's sub member read as text; an absent or empty one
    // fails the login, and login puts the previous token back.
    const std::string customerId = text(payload, "sub");
    if (customerId.empty()) throw std::runtime_error("customer_id não encontrado no token JWT");

    const Json customer = co_await api_.customerApi.getById(customerId);
    const Json preferences = co_await api_.customerPreferencesApi.getByCustomerId(customerId);
    const CustomerPreferences prefs = CustomerPreferences::read(preferences);
    // The stamps come from comparing the fetched preferences with the cache before the customer
    // and preferences are stored, so a failure here leaves the previous ones stored.
    const LastUpdates stamps = co_await validatePreferences(host_, prefs);

    // Saved in the background: the player may start loading while the file is written.
    background_.spawn(savePreferences(host_, savedPreferencesText(preferences, stamps)));

    // Stored as compact JSON text, which readStored parses back on the next restore.
    store_.set(kCustomerKey, customer.dump());
    store_.set(kPreferencesKey, preferences.dump());
    markSynced(epochMs(loop_.clock().wallNow()));

    SessionState next;
    // Kept only when asked for and kept_.keep reports success; otherwise the login lasts for this
    // page.
    next.mode = keep && kept_.keep({tokenText, customerId}) ? SessionMode::Kept : SessionMode::ForThisPage;
    next.customer = Customer::read(customer);
    next.token = tokenText;
    next.loading = false;
    next.preferences = prefs;
    set(std::move(next));
    navigate_.emit("/player");
    co_return true;
}

Task<SyncOutcome> Session::refreshPreferences() {
    try {
        co_return co_await runRefresh();
    } catch (const ApiError& e) {
        if (e.status() == 401) co_return SyncOutcome::Refused;  // the unauthorized signal has done the rest
        if (e.unreachable()) {
            log::info(kSyncScope, "The service cannot be reached", std::string(e.what()));
            co_return SyncOutcome::Unreachable;
        }
        log::warn(kSyncScope, "Sync failed", std::string(e.what()));
    } catch (const std::exception& e) {
        log::warn(kSyncScope, "Sync failed", std::string(e.what()));
    }
    co_return SyncOutcome::Failed;
}

Task<SyncOutcome> Session::runRefresh() {
    // A session that is not logged in, or a store without a token, counts as refused without any
    // request.
    if (!state_.isAuthenticated() || !state_.customer || !store_.get(kTokenKey)) co_return SyncOutcome::Refused;
    const std::string customerId = state_.customer->id;
    // A logout or another customer's login while the answer was on its way
    // leaves that session alone.
    auto sameSession = [this, &customerId] {
        return state_.isAuthenticated() && state_.customer && state_.customer->id == customerId;
    };
    const Json preferences = co_await api_.customerPreferencesApi.getByCustomerId(customerId);
    // The session may have changed while the request was out; such an answer is dropped as Failed
    // without marking a sync.
    if (!sameSession()) co_return SyncOutcome::Failed;
    markSynced(epochMs(loop_.clock().wallNow()));
    // Compared with the raw JSON held from the last read, so an identical answer does no cache
    // work and no save, though it still marks the sync.
    if (state_.preferences && state_.preferences->raw == preferences) co_return SyncOutcome::Unchanged;

    const CustomerPreferences prefs = CustomerPreferences::read(preferences);
    // StaleFolders::Keep is what leaves the player's files in place during this comparison.
    const LastUpdates stamps = co_await validatePreferences(host_, prefs, StaleFolders::Keep);
    // Unlike a login's save, this one is awaited, so Changed is reported only after the file is
    // written or its failure logged.
    co_await savePreferences(host_, savedPreferencesText(preferences, stamps));
    // Checked again because the validation and the save also awaited.
    if (!sameSession()) co_return SyncOutcome::Failed;
    store_.set(kPreferencesKey, preferences.dump());
    SessionState next = state_;
    next.preferences = prefs;
    set(std::move(next));
    co_return SyncOutcome::Changed;
}

void Session::setOffline(bool offline) {
    // An unchanged flag emits nothing.
    if (state_.offline == offline) return;
    SessionState next = state_;
    next.offline = offline;
    set(std::move(next));
}

// Kept as decimal text in the local store, so it outlives a restart; logout does not remove it.
void Session::markSynced(std::int64_t wallMs) { store_.set(kLastSyncKey, std::to_string(wallMs)); }

std::optional<std::int64_t> Session::lastSynced() const {
    const auto text = store_.get(kLastSyncKey);
    if (!text) return std::nullopt;
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
    // The whole text must be a decimal integer: "123x", an empty text or an out-of-range number
    // gives no stamp, which checkLapse treats as no time left.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return ms;
}

void Session::logout() {
    log::info(kScope, "👋 Realizando logout...");
    store_.remove({kTokenKey, kCustomerKey, kPreferencesKey});
    kept_.forget();
    SessionState fresh;
    fresh.loading = false;
    set(std::move(fresh));
    log::info(kScope, "✅ Logout realizado com sucesso");
    navigate_.emit("/login");
}

} // namespace lumora::service
