// Async sequences on the logic loop, written as C++20 coroutines.
//
//   Task<T>     a lazy coroutine; it starts when awaited or spawned and resumes
//               its awaiter when it finishes (exceptions travel with it).
//   TaskScope   owns detached tasks; destroying it destroys every task still
//               suspended, so no continuation outlives its owner.
//   Async<T>    awaits work finished on another thread: the starter gets a
//               Resolver to call from anywhere, and the coroutine resumes on the
//               logic loop. If the awaiting coroutine is destroyed first, the
//               result is dropped and the optional cancel function runs.
//   whenAll     awaits several tasks at once.
//
// GCC 12 miscompiles a lambda expression written inside a co_await operand
// (its captures are destroyed twice). Name the lambda first, then await:
//     auto job = [text] { ... };
//     co_await pool.run(loop, std::move(job));
#pragma once

#include "base/executor.hpp"
#include "base/thread_check.hpp"

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lumora {

template <class T> class Task;

namespace detail {

template <class T> struct TaskResult {
    std::variant<std::monostate, T, std::exception_ptr> value;
    template <class U> void return_value(U&& v) { value.template emplace<1>(std::forward<U>(v)); }
    void unhandled_exception() noexcept { value.template emplace<2>(std::current_exception()); }
    T take() {
        if (value.index() == 2) std::rethrow_exception(std::get<2>(value));
        assert(value.index() == 1);
        return std::move(std::get<1>(value));
    }
};

template <> struct TaskResult<void> {
    std::exception_ptr error;
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

struct ResumeContinuation {
    bool await_ready() noexcept { return false; }
    template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

} // namespace detail

template <class T = void> class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskResult<T> {
        std::coroutine_handle<> continuation;
        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        detail::ResumeContinuation final_suspend() noexcept { return {}; }
    };

    Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (h_) h_.destroy();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    ~Task() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        h_.promise().continuation = awaiter;
        return h_;
    }
    T await_resume() { return h_.promise().take(); }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};

// Owns detached tasks. Used on the logic thread only: the thread of its first
// spawn (checked in debug builds).
class TaskScope {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    TaskScope() = default;
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { cancelAll(); }

    // Starts the task now; it runs until its first suspension before spawn returns.
    // An exception that escapes it goes to onError (by default: logged).
    void spawn(Task<void> task, ErrorHandler onError = {});
    void cancelAll() noexcept;
    std::size_t size() const noexcept { return roots_.size(); }

private:
    struct Root {
        struct promise_type {
            TaskScope* scope = nullptr;
            std::list<std::coroutine_handle<>>::iterator self;
            Root get_return_object() noexcept {
                return Root{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            auto final_suspend() noexcept {
                struct Erase {
                    bool await_ready() noexcept { return false; }
                    void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                        h.promise().scope->roots_.erase(h.promise().self);
                        h.destroy();
                    }
                    void await_resume() noexcept {}
                };
                return Erase{};
            }
            void return_void() noexcept {}
            void unhandled_exception() noexcept { std::terminate(); }  // run() catches everything
        };
        std::coroutine_handle<promise_type> h;
    };
    static Root run(Task<void> task, ErrorHandler onError);

    std::list<std::coroutine_handle<>> roots_;
    ThreadCheck thread_;
};

namespace detail {

template <class T> struct AsyncState {
    Executor* executor = nullptr;
    std::coroutine_handle<> awaiter;
    std::optional<T> value;
    std::exception_ptr error;
    std::atomic<bool> settled{false};  // the first resolve or reject wins (any thread)
    bool resumed = false;    // logic thread only
    bool abandoned = false;  // logic thread only
};
template <> struct AsyncState<void> : AsyncState<bool> {};

} // namespace detail

// Completes an Async<T> from any thread, exactly once; later calls are ignored.
template <class T> class Resolver {
public:
    explicit Resolver(std::shared_ptr<detail::AsyncState<T>> s) : s_(std::move(s)) {}

    template <class U = T> void resolve(U&& v) requires(!std::is_void_v<T>) {
        if (settle()) {
            s_->value.emplace(std::forward<U>(v));
            finish();
        }
    }
    void resolve() requires std::is_void_v<T> {
        if (settle()) {
            s_->value.emplace(true);
            finish();
        }
    }
    void reject(std::exception_ptr e) {
        if (settle()) {
            s_->error = std::move(e);
            finish();
        }
    }

private:
    bool settle() { return !s_->settled.exchange(true); }
    void finish() {
        s_->executor->post([s = s_] {
            if (s->abandoned) return;
            s->resumed = true;
            s->awaiter.resume();
        });
    }
    std::shared_ptr<detail::AsyncState<T>> s_;
};

template <class T> class [[nodiscard]] Async {
public:
    // The starter runs when the coroutine suspends, on the logic thread. It may
    // return a function that cancels the work; it runs if the awaiter is destroyed
    // before the result arrives.
    using Starter = std::function<std::function<void()>(Resolver<T>)>;

    Async(Executor& loop, Starter start) : start_(std::move(start)) {
        s_ = std::make_shared<detail::AsyncState<T>>();
        s_->executor = &loop;
    }
    Async(Async&&) noexcept = default;
    Async(const Async&) = delete;
    ~Async() {
        if (s_ && s_->awaiter && !s_->resumed) {
            s_->abandoned = true;
            if (cancel_) cancel_();
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        s_->awaiter = h;
        cancel_ = start_(Resolver<T>(s_));
    }
    T await_resume() {
        if (s_->error) std::rethrow_exception(s_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*s_->value);
    }

private:
    std::shared_ptr<detail::AsyncState<T>> s_;
    Starter start_;
    std::function<void()> cancel_;
};

namespace detail {

template <class T> struct WhenAllState {
    std::size_t pending = 0;
    std::coroutine_handle<> parent;
    std::exception_ptr error;
    std::vector<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> results;
};

struct WhenAllDriver {
    struct promise_type {
        std::size_t* pending = nullptr;
        std::coroutine_handle<> parent;
        WhenAllDriver get_return_object() noexcept {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Last {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                    auto& p = h.promise();
                    return --*p.pending == 0 ? p.parent : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Last{};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> h;
};

template <class T> WhenAllDriver driveOne(Task<T>& task, WhenAllState<T>& state, std::size_t index) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state.results[index].emplace(true);
        } else {
            state.results[index].emplace(co_await task);
        }
    } catch (...) {
        if (!state.error) state.error = std::current_exception();
    }
}

template <class T> class WhenAllAwaiter {
public:
    explicit WhenAllAwaiter(std::vector<Task<T>> tasks) : tasks_(std::move(tasks)) {
        state_.results.resize(tasks_.size());
    }
    WhenAllAwaiter(const WhenAllAwaiter&) = delete;
    ~WhenAllAwaiter() {
        for (auto& d : drivers_) d.h.destroy();
    }
    bool await_ready() const noexcept { return tasks_.empty(); }
    bool await_suspend(std::coroutine_handle<> parent) {
        state_.parent = parent;
        state_.pending = tasks_.size() + 1;  // +1 holds the parent back until all have started
        drivers_.reserve(tasks_.size());
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            drivers_.push_back(driveOne(tasks_[i], state_, i));
            drivers_.back().h.promise().pending = &state_.pending;
            drivers_.back().h.promise().parent = parent;
        }
        for (auto& d : drivers_) d.h.resume();
        return --state_.pending != 0;
    }
    auto await_resume() {
        if (state_.error) std::rethrow_exception(state_.error);
        if constexpr (!std::is_void_v<T>) {
            std::vector<T> out;
            out.reserve(state_.results.size());
            for (auto& r : state_.results) out.push_back(std::move(*r));
            return out;
        }
    }

private:
    std::vector<Task<T>> tasks_;
    std::vector<WhenAllDriver> drivers_;
    WhenAllState<T> state_;
};

} // namespace detail

// Runs every task at once and waits for all of them. If any fails, the first
// failure is rethrown once all have finished.
template <class T> Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
    co_return co_await detail::WhenAllAwaiter<T>(std::move(tasks));
}
inline Task<void> whenAll(std::vector<Task<void>> tasks) {
    co_await detail::WhenAllAwaiter<void>(std::move(tasks));
}

} // namespace lumora
