/*
 * Builds a Vocabulary from streamed entries, rejecting ids that do not fit 32 bits, then indexes
 * id to token either in a dense vector or in a hash map. token() checks the dense vector first and
 * then the hash map.
 */
#include "models/vocabulary.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::tokenizer {

Result<Vocabulary> Vocabulary::from_entries(const VocabEntries& entries, std::string_view component) {
    Vocabulary vocabulary;
    vocabulary.map_.reserve(entries.entries.size(), entries.arena.size());
    for (const auto& entry : entries.entries) {
        // Comparing with >= also rejects UINT32_MAX itself, which kAbsent reserves as the
        // empty-slot marker.
        if (entry.id >= UINT32_MAX)
            return Error(
                fmt::format("{}: the id {} of `{}` does not fit 32 bits", component, entry.id, entries.text(entry)));
        vocabulary.map_.insert(entries.text(entry), static_cast<std::uint32_t>(entry.id));
    }
    vocabulary.index_ids();
    return vocabulary;
}

void Vocabulary::index_ids() {
    std::uint64_t max_id = 0;
    map_.for_each(
        [&](std::string_view, std::uint32_t id, std::uint32_t) { max_id = std::max<std::uint64_t>(max_id, id); });
    // Dense indexing applies when the largest id is below twice the entry count plus 1024. For
    // example, 500 entries with a max id of 1500 give a 1501-slot vector, while a max id of 5000
    // goes to sparse_.
    if (max_id < 2 * map_.size() + 1024) {
        dense_.assign(map_.size() ? max_id + 1 : 0, kAbsent);
        map_.for_each([&](std::string_view, std::uint32_t id, std::uint32_t index) { dense_[id] = index; });
    } else {
        map_.for_each([&](std::string_view, std::uint32_t id, std::uint32_t index) { sparse_[id] = index; });
    }
}

std::optional<std::string_view> Vocabulary::token(std::uint32_t id) const {
    if (id < dense_.size()) {
        if (dense_[id] == kAbsent) return std::nullopt;
        return map_.text_at(dense_[id]);
    }
    const auto it = sparse_.find(id);
    if (it == sparse_.end()) return std::nullopt;
    return map_.text_at(it->second);
}

}  // namespace tarnwick::tokenizer
