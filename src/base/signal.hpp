// A list of callbacks to tell about something, used on the logic thread. A
// connection disconnects itself when destroyed, so no callback outlives the
// object that registered it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace lumora {

template <class... Args> class Signal {
    struct Slots {
        std::map<std::uint64_t, std::function<void(Args...)>> callbacks;
        std::uint64_t nextId = 1;
    };

public:
    class Connection {
    public:
        Connection() = default;
        Connection(Connection&&) noexcept = default;
        Connection& operator=(Connection&& other) noexcept {
            disconnect();
            slots_ = std::move(other.slots_);
            id_ = other.id_;
            return *this;
        }
        ~Connection() { disconnect(); }
        void disconnect() {
            if (auto s = slots_.lock()) s->callbacks.erase(id_);
            slots_.reset();
        }

    private:
        friend class Signal;
        Connection(std::weak_ptr<Slots> s, std::uint64_t id) : slots_(std::move(s)), id_(id) {}
        std::weak_ptr<Slots> slots_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Connection connect(std::function<void(Args...)> fn) {
        const std::uint64_t id = slots_->nextId++;
        slots_->callbacks.emplace(id, std::move(fn));
        return Connection(slots_, id);
    }

    // Callbacks connected or disconnected while emitting take effect from the next emit.
    void emit(Args... args) const {
        auto snapshot = slots_->callbacks;
        for (auto& [id, fn] : snapshot)
            if (slots_->callbacks.count(id)) fn(args...);
    }

private:
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

} // namespace lumora
