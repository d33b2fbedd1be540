#pragma once
// The two token ids the pipeline works out from the tokenizer and the configuration.

#include <tarnwick_core/config.hpp>

#include <cstdint>
#include <string_view>

namespace tarnwick_core::inference {

inline constexpr std::uint32_t kDefaultEndOfSequenceId = 151643;
inline constexpr std::uint32_t kDefaultImagePlaceholderId = 151655;
inline constexpr std::string_view kImagePlaceholder = "<|image_pad|>";

// eos_token_id when it is a non-negative integer or a list starting with one (low 32 bits),
// else the default.
std::uint32_t end_of_sequence_id(const config::TextConfig& text_config);

}  // namespace tarnwick_core::inference
