#pragma once
// A token-to-id vocabulary and its reverse.

#include "flat_map.hpp"
#include "tokenizer_json.hpp"

#include <tarnwick/error.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::tokenizer {

class Vocabulary {
public:
    // `component` names the model in errors.
    static Result<Vocabulary> from_entries(const VocabEntries& entries, std::string_view component);

    std::optional<std::uint32_t> find(std::string_view token) const { return map_.find(token); }
    std::optional<std::string_view> token(std::uint32_t id) const;
    std::size_t size() const { return map_.size(); }

private:
    void index_ids();

    StringIdMap map_;
    static constexpr std::uint32_t kAbsent = UINT32_MAX;
    // Id to entry index of `map_`.
    std::vector<std::uint32_t> dense_;
    std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
};

}  // namespace tarnwick::tokenizer
