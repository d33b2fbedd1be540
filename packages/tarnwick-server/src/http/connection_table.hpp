#pragma once
// The open connections of one listener. At a cap below the descriptor limit, each new connection
// closes the one most likely to belong to an attack, so that new clients keep being served: first
// those that wait for a request the longest, then those that read a request the slowest.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick_server::http {

enum class ConnectionPhase : std::uint8_t {
    waiting,  // for a request, or for the rest of its head
    reading,  // a request body, or an unread one being drained
    serving,  // the request is handled or its answer written: never closed to make room
};

// What the table sees of one connection: written on the connection's loop, read by the accept loop.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::function<void()> close) : close_(std::move(close)) {}

    void enter(ConnectionPhase phase) {
        since_.store(now(), std::memory_order_relaxed);
        bytes_.store(0, std::memory_order_relaxed);
        phase_.store(phase, std::memory_order_relaxed);
    }
    void received(std::size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
    ConnectionPhase phase() const { return phase_.load(std::memory_order_relaxed); }
    // Lets the slot be picked again once the connection has refused to close.
    void spared() { closing_.store(false, std::memory_order_relaxed); }

private:
    friend class ConnectionTable;
    static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    std::function<void()> close_;  // asks the connection, on its own loop, to close
    std::atomic<ConnectionPhase> phase_{ConnectionPhase::waiting};
    std::atomic<std::int64_t> since_{now()};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> closing_{false};
    std::size_t index_ = 0;  // in the table, under its lock
};

class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t cap) : cap_(cap == 0 ? 1 : cap) {}

    std::shared_ptr<ConnectionSlot> open(std::function<void()> close);
    void remove(ConnectionSlot& slot);
    // Called before a new connection is served: at the cap, asks one connection that has waited or
    // read for a second at least to close. Nothing happens when there is none.
    void make_room();

    // The cap when none is given: the descriptor limit less a share kept for new connections,
    // the listener, and the files requests name.
    static std::size_t default_cap();

private:
    const std::size_t cap_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ConnectionSlot>> slots_;
};

}  // namespace tarnwick_server::http
