/*
 * Owns the server's event loops: one main io_context plus a fixed set of workers, each running its
 * own io_context on its own thread. start builds them all and turns any exception into an error.
 * next_worker hands out the worker contexts in turn, and the destructor stops and joins every
 * worker thread.
 */
#include <tarnwick_server/runtime/runtime.hpp>

#include <tarnwick/os_error.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <sched.h>

#include <exception>
#include <system_error>

namespace tarnwick_server::runtime {

struct Runtime::Worker {
    // The hint of 1 means only this worker's thread runs the context; the guard keeps run() from
    // returning while the loop is idle.
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread;
};

namespace {

// Asio builds a loop's I/O driver and timer queue on first use; building them now makes every
// failure to do so a start-up failure rather than a crash later on.
void build_drivers(boost::asio::io_context& context) { boost::asio::steady_timer timer(context); }

tarnwick::Error os_error(int code) { return tarnwick::Error(tarnwick::os_error_text(code)); }

tarnwick::Error describe(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        if (system->code().category() == std::system_category()) return os_error(system->code().value());
    }
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&e)) {
        if (system->code().category() == boost::system::system_category()) return os_error(system->code().value());
    }
    return tarnwick::Error(e.what());
}

}  // namespace

tarnwick::Result<std::unique_ptr<Runtime>> Runtime::start(std::size_t workers) {
    std::unique_ptr<Runtime> runtime;
    try {
        runtime.reset(new Runtime());
        build_drivers(runtime->main_);
        runtime->workers_.reserve(workers == 0 ? 1 : workers);
        for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
            auto worker = std::make_unique<Worker>();
            build_drivers(worker->context);
            auto& context = worker->context;
            // Each Worker sits behind a unique_ptr, so the context captured by reference keeps its
            // address when workers_ grows.
            worker->thread = std::thread([&context] { context.run(); });
            runtime->workers_.push_back(std::move(worker));
        }
    } catch (const std::exception& e) {
        // Returning here destroys the partly built runtime, whose destructor joins any worker
        // threads already started.
        return describe(e);
    }
    return runtime;
}

std::size_t Runtime::available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the CPUs this process may use, for example 4 when it is pinned
    // to 4 of 16.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

Runtime::~Runtime() {
    for (auto& worker : workers_) {
        // Every context is stopped before the first join, so the threads wind down together rather
        // than one after another.
        worker->guard.reset();
        worker->context.stop();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
}

boost::asio::io_context& Runtime::next_worker() {
    // Relaxed order suffices for spreading load: with 3 workers, successive calls get 0, 1, 2, 0
    // and so on.
    return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->context;
}

}  // namespace tarnwick_server::runtime
