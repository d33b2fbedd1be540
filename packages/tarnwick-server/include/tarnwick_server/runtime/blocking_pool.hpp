#pragma once
// Threads for work that blocks: name lookups and generations. Grows on demand up to a cap and lets
// idle threads go, so a queue of blocked tasks never waits on a busy thread.

#include <tarnwick_server/runtime/task.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tarnwick_server::runtime {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Runs every task already queued, then joins the threads.
    ~BlockingPool();

    // Runs `task` on a pool thread; a new thread is started when none is idle and the cap allows.
    void spawn(Task task);

    std::size_t thread_count() const;

private:
    void worker_loop();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_exited_;
    std::deque<Task> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tarnwick_server::runtime
