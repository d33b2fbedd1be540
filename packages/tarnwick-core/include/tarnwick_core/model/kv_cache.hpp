#pragma once
// The per-generation decoder cache: two tensors per layer, in layer order.

#include <tarnwick_core/model/ort.hpp>

#include <cstddef>
#include <vector>

namespace tarnwick_core::model {

// Key and value for a full-attention layer, convolution and recurrent state for a linear-attention
// layer. A step takes its entries from the front and appends the decoder's new ones; tensors move,
// never copy.
class KvCache {
public:
    KvCache() = default;
    KvCache(KvCache&&) noexcept = default;
    KvCache& operator=(KvCache&&) noexcept = default;
    KvCache(const KvCache&) = delete;
    KvCache& operator=(const KvCache&) = delete;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const OrtValue& operator[](std::size_t index) const { return *entries_[index].value; }

    void reserve(std::size_t count) { entries_.reserve(count); }
    void push_back(ort::OwnedTensor tensor) { entries_.push_back(std::move(tensor)); }
    // Removes and returns the first `count` entries (all of them when there are fewer).
    std::vector<ort::OwnedTensor> take_front(std::size_t count);

private:
    std::vector<ort::OwnedTensor> entries_;
};

}  // namespace tarnwick_core::model
