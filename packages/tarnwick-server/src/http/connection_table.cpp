/*
 * Keeps every open connection in a table, so that when the table reaches its cap one idle or slow
 * connection can be closed to make room. open appends a slot that records its own index, remove
 * moves the last slot into the gap, and make_room picks a victim by the lowest rate of bytes over
 * time. Every change to the table happens under one mutex, while each slot's phase, byte count,
 * start time and closing flag are atomics read with relaxed ordering.
 */
#include "connection_table.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace tarnwick_server::http {

std::shared_ptr<ConnectionSlot> ConnectionTable::open(std::function<void()> close) {
    auto slot = std::make_shared<ConnectionSlot>(std::move(close));
    std::lock_guard lock(mutex_);
    // The stored index lets remove find the slot without a search.
    slot->index_ = slots_.size();
    slots_.push_back(slot);
    return slot;
}

void ConnectionTable::remove(ConnectionSlot& slot) {
    std::lock_guard lock(mutex_);
    const std::size_t index = slot.index_;
    // A slot not in the table, or already removed, is ignored, so removing a slot twice does
    // nothing.
    if (index >= slots_.size() || slots_[index].get() != &slot) return;
    // Swap with the last slot and pop; the moved slot's index is updated so that later removals
    // still find it.
    slots_[index] = std::move(slots_.back());
    slots_[index]->index_ = index;
    slots_.pop_back();
}

void ConnectionTable::make_room() {
    std::shared_ptr<ConnectionSlot> chosen;
    {
        std::lock_guard lock(mutex_);
        // Below the cap nothing is closed.
        if (slots_.size() < cap_) return;
        const std::int64_t now = ConnectionSlot::now();
        // A connection that has only just begun to wait or read has shown nothing yet.
        constexpr std::int64_t spared_age =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count();
        const std::shared_ptr<ConnectionSlot>* victim = nullptr;
        double victim_rate = 0;
        std::int64_t victim_since = 0;
        for (const auto& slot : slots_) {
            // Connections being served, and those already marked closing, are never chosen.
            if (slot->phase() == ConnectionPhase::serving || slot->closing_.load(std::memory_order_relaxed)) continue;
            const std::int64_t since = slot->since_.load(std::memory_order_relaxed);
            if (now - since < spared_age) continue;
            // The rate is bytes per steady_clock tick since the slot's start time. The lowest rate
            // is chosen, and among equal rates the slot that started earliest.
            const double rate =
                static_cast<double>(slot->bytes_.load(std::memory_order_relaxed)) / static_cast<double>(now - since);
            if (!victim || rate < victim_rate || (rate == victim_rate && since < victim_since)) {
                victim = &slot;
                victim_rate = rate;
                victim_since = since;
            }
        }
        if (!victim) return;
        chosen = *victim;
        // The slot is marked closing while the lock is still held, so a concurrent make_room
        // cannot pick it again; close_ runs only after the lock is released.
        chosen->closing_.store(true, std::memory_order_relaxed);
    }
    try {
        chosen->close_();
    } catch (...) {
        chosen->spared();  // out of memory: this one may be asked again
    }
}

std::size_t ConnectionTable::default_cap() {
    rlimit limit{};
    // If the limit cannot be read, or there is no limit, the cap is 1 << 20.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t kept = std::min<std::size_t>(descriptors / 4, 512);
    // Holds back a quarter of the descriptors, at most 512: a limit of 1024 gives 768, a limit of
    // 65536 gives 65024, and a limit of 0 still gives 1.
    return std::max<std::size_t>(descriptors - kept, 1);
}

}  // namespace tarnwick_server::http
