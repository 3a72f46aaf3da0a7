/*
 * Runs detached tasks: spawn wraps each in a Root coroutine that awaits it, reports whatever
 * escapes, then unlinks and destroys its own frame; cancelAll destroys the frames still suspended.
 */
#include "base/task.hpp"

#include "base/logger.hpp"

namespace lumora {

TaskScope::Root TaskScope::run(Task<void> task, ErrorHandler onError) {
    try {
        co_await task;
    } catch (...) {
        if (onError) {
            onError(std::current_exception());
        } else {
            try {
                throw;
            } catch (const std::exception& e) {
                log::error("task", "unhandled failure in a background task", e.what());
            } catch (...) {
                log::error("task", "unhandled failure in a background task");
            }
        }
    }
}

void TaskScope::spawn(Task<void> task, ErrorHandler onError) {
    thread_.claim();
    thread_.check("TaskScope::spawn");
    Root root = run(std::move(task), std::move(onError));
    // The root's list position and scope are set before its first resume, because the task may
    // finish at once and its final suspend erases itself through them.
    roots_.push_front(root.h);
    root.h.promise().scope = this;
    root.h.promise().self = roots_.begin();
    root.h.resume();
}

void TaskScope::cancelAll() noexcept {
    if (!roots_.empty()) thread_.check("TaskScope::cancelAll");
    while (!roots_.empty()) {
        auto h = roots_.front();
        roots_.pop_front();
        h.destroy();
    }
}

} // namespace lumora
