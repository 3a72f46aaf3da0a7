// A fixed set of threads for blocking work (files), and the bridge that lets a
// logic-loop coroutine await such work.
#pragma once

#include "base/task.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace lumora {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 4);
    ~WorkerPool();  // finishes queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);  // thread-safe

    // Runs fn on the pool; the awaiting coroutine resumes on `loop` with its
    // result or its exception.
    template <class F, class R = std::invoke_result_t<F&>> Async<R> run(Executor& loop, F fn) {
        return Async<R>(loop, [this, fn = std::move(fn)](Resolver<R> done) mutable -> std::function<void()> {
            submit([fn = std::move(fn), done]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                        done.resolve();
                    } else {
                        done.resolve(fn());
                    }
                } catch (...) {
                    done.reject(std::current_exception());
                }
            });
            return {};
        });
    }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace lumora
