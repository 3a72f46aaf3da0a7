// Announcing a calling: create it, fetch its download address, download it
// into "calls" and hand the file to the player. Every failure becomes the one
// message the calling dialog shows.
#include "playback/callings.hpp"

#include "base/logger.hpp"

#include <coroutine>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace lumora::playback {
namespace {

constexpr const char* kFallback = "Erro ao criar chamada";
constexpr const char* kScope = "callings";

// A failure of our own whose text is shown as it stands.
class CallingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string trimBlanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

} // namespace

// One announcement's place in line. Awaiting it waits until no other
// announcement holds the turn; from then on it holds the turn until released
// or destroyed, and then passes it to the oldest waiter, which runs at once.
// A waiter destroyed before its turn simply leaves the line.
class Callings::Turn {
public:
    explicit Turn(Callings& owner) : owner_(owner) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (queued_) owner_.waiting_.erase(place_);
        release();
    }

    bool await_ready() {
        if (owner_.busy_) return false;
        owner_.busy_ = true;
        held_ = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        place_ = owner_.waiting_.insert(owner_.waiting_.end(), this);
        queued_ = true;
    }
    void await_resume() const noexcept {}

    void release() {
        if (!held_) return;
        held_ = false;
        if (owner_.waiting_.empty()) {
            owner_.busy_ = false;
            return;
        }
        Turn* next = owner_.waiting_.front();
        owner_.waiting_.pop_front();
        next->queued_ = false;
        next->held_ = true;
        next->handle_.resume();
    }

private:
    Callings& owner_;
    std::coroutine_handle<> handle_;
    std::list<Turn*>::iterator place_;
    bool queued_ = false;
    bool held_ = false;
};

Callings::Callings(PlayerBackend& backend, PlayCalling playCalling)
    : backend_(backend), playCalling_(std::move(playCalling)) {}

Task<void> Callings::announce(std::string text) {
    std::string trimmed = trimBlanks(text);
    if (trimmed.empty()) co_return;

    Turn turn(*this);
    co_await turn;
    std::optional<std::string> failure;
    try {
        co_await run(std::move(trimmed));
    } catch (const service::ApiError& e) {
        failure = e.what();
    } catch (const CallingFailure& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        // The host's failures are plain texts, not messages for the operator,
        // but the log says what went wrong (a full disk, a folder that cannot
        // be written, a broken transfer).
        log::error(kScope, kFallback, std::string(e.what()));
        failure = kFallback;
    }
    turn.release();
    if (failure) throw std::runtime_error(*failure);
}

Task<void> Callings::run(std::string text) {
    const service::Metadata calling = service::Metadata::read(co_await backend_.createCalling(std::move(text)));
    if (calling.id.empty()) throw CallingFailure("Resposta inválida do servidor");
    const std::string url = co_await backend_.downloadUrl(calling.id);
    if (url.empty()) throw CallingFailure("URL de download não encontrada");
    const std::string path = co_await backend_.downloadTrack(url, calling.id, std::string(kCallingsFolder));
    playCalling_(path);
}

} // namespace lumora::playback
