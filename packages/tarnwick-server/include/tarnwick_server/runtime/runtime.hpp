#pragma once
// The asynchronous runtime: one event loop per worker thread, a loop for the main thread (the
// accept loop) and the blocking pool.

#include <tarnwick/error.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick_server::runtime {

class Runtime {
public:
    // Starts `workers` threads, each driving an event loop of its own, and an empty blocking pool.
    static tarnwick::Result<std::unique_ptr<Runtime>> start(std::size_t workers);
    // CPUs this process may run on.
    static std::size_t available_parallelism();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the worker loops and joins their threads.
    ~Runtime();

    // Driven by whoever calls run() on it: the main thread.
    boost::asio::io_context& main_context() { return main_; }
    // Worker loops in turn, to spread connections.
    boost::asio::io_context& next_worker();
    std::size_t worker_count() const { return workers_.size(); }
    BlockingPool& blocking_pool() { return blocking_; }

private:
    Runtime() = default;

    struct Worker;
    // Destroyed in reverse: the pool's tasks and the main loop's pending accepts (which hold
    // sockets of the worker loops) go before the worker loops.
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::io_context main_{1};
    std::atomic<std::size_t> next_{0};
    BlockingPool blocking_;
};

}  // namespace tarnwick_server::runtime
