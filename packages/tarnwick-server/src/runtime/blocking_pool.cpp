#include <tarnwick_server/runtime/blocking_pool.hpp>

namespace tarnwick_server::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_exited_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::spawn(Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Each idle thread takes one task; more tasks than idle threads need a new thread, or a task
    // that blocks could hold up the one queued behind it.
    if (queue_.size() <= idle_) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        // Detached: a thread leaving on idle cannot join itself; the destructor waits on the count.
        std::thread([this] { worker_loop(); }).detach();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = Task();  // release captures before taking the lock again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woken = wake_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken) break;
    }
    if (--threads_ == 0) all_exited_.notify_all();
}

}  // namespace tarnwick_server::runtime
