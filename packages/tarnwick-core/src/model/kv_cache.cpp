/*
 * Hands the first `count` cache tensors to the caller and keeps the rest, in order, in entries_.
 */
#include <tarnwick_core/model/kv_cache.hpp>

#include <algorithm>
#include <iterator>

namespace tarnwick_core::model {

std::vector<ort::OwnedTensor> KvCache::take_front(std::size_t count) {
    std::vector<ort::OwnedTensor> taken;
    taken.swap(entries_);
    const std::size_t kept = taken.size() > count ? taken.size() - count : 0;
    // Room for what stays plus the refill that follows.
    entries_.reserve(kept + std::min(count, taken.size()));
    if (kept != 0) {
        std::move(taken.end() - static_cast<std::ptrdiff_t>(kept), taken.end(), std::back_inserter(entries_));
        // With 5 entries and count 2, entries 2 to 4 move back and taken is cut to entries 0 and
        // 1. A count at or above the size returns everything and leaves the cache empty.
        taken.resize(count);
    }
    return taken;
}

}  // namespace tarnwick_core::model
