#pragma once
// Splitting a large loop over a few short-lived threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

// How many threads suit a loop of `count` independent steps touching `bytes` in all: one per
// few MiB, at most one per core and at most eight.
inline unsigned parallelism(std::size_t count, std::size_t bytes) {
    constexpr std::size_t bytes_per_thread = 2u << 20;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::max<std::size_t>(1, std::min({cores, std::size_t{8}, count, bytes / bytes_per_thread})));
}

// Runs body(begin, end) on `threads` contiguous ranges covering [0, count); the calling
// thread takes the first range and returns when all are done. When no thread can be
// started, the calling thread runs the remaining ranges itself.
template <class Body>
void parallel_ranges(std::size_t count, unsigned threads, const Body& body) {
    threads = std::max(1u, threads);
    auto bound = [&](std::size_t t) { return count * t / threads; };
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    std::size_t t = 1;
    for (; t < threads; ++t) {
        try {
            pool.emplace_back([&body, begin = bound(t), end = bound(t + 1)] { body(begin, end); });
        } catch (const std::system_error&) {
            break;
        }
    }
    body(std::size_t{0}, bound(1));
    if (t < threads) body(bound(t), count);
}

}  // namespace tarnwick
