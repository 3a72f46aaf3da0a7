/*
 * Runs submitted jobs on a fixed set of threads that share one queue under a mutex. Each thread
 * waits on the condition variable and takes jobs in submission order. A thread exits only once
 * stopping is set and the queue is empty.
 */
#include "base/worker_pool.hpp"
#include "base/thread_name.hpp"

namespace lumora {

WorkerPool::WorkerPool(unsigned threads) {
    // Zero is raised to one thread, so submitted jobs still run.
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] {
            nameThisThread("lumora-pool");
            work();
        });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // With stopping set, queued jobs still drain first; a thread returns only when the
            // queue is empty.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so other threads can take jobs meanwhile.
        job();
    }
}

} // namespace lumora
