// Runs one task to completion on a loop driven by the calling thread: for the
// command-line tool and for tests. The program proper never blocks like this.
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"

#include <optional>
#include <stdexcept>

namespace lumora {

template <class T> T runSync(RunLoop& loop, Task<T> task, std::int64_t timeoutMs = -1) {
    TaskScope scope;
    bool done = false;
    std::exception_ptr error;
    [[maybe_unused]] std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    scope.spawn(
        [](Task<T> t, auto& value, bool& done) -> Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await t;
            } else {
                value.emplace(co_await t);
            }
            done = true;
        }(std::move(task), value, done),
        [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    if (!loop.runUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("timed out");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

} // namespace lumora
