/*
 * Picks the end-of-sequence token id from the text config's eos_token_id, falling back to the
 * default.
 */
#include <tarnwick_core/inference/special_ids.hpp>

namespace tarnwick_core::inference {

std::uint32_t end_of_sequence_id(const config::TextConfig& text_config) {
    if (!text_config.eos_token_id) return kDefaultEndOfSequenceId;
    const nlohmann::json* value = &*text_config.eos_token_id;
    // A list uses its first entry. An empty list, a missing value, a negative number or anything
    // that is not an integer gives the default.
    if (value->is_array()) {
        if (value->empty()) return kDefaultEndOfSequenceId;
        value = &value->front();
    }
    // Only integers written without fraction or exponent count; nlohmann keeps those apart.
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint32_t>(value->get<std::int64_t>());
    }
    return kDefaultEndOfSequenceId;
}

}  // namespace tarnwick_core::inference
