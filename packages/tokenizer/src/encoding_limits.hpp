#pragma once
// What one encoding may hold, and the truncation and padding that tokenizer.json may configure.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer {

// Bounds that no tokenizer.json can lift. A prompt is at most a few times 64 MiB, and the real
// stages at most triple its size (a space becomes a three-byte metaspace); steps that grow the text
// further, or padding, are refused rather than left to exhaust memory.
inline constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxEncodingIds = std::size_t{64} << 20;

// The error of a text made by `stage` (as in "normalizer") that passes kMaxTextBytes.
Error text_too_long(std::string_view stage);

// Fails when a text of `bytes` made by `stage` would pass kMaxTextBytes. Inline: it runs per piece.
inline Result<void> check_text_size(std::size_t bytes, std::string_view stage) {
    if (bytes <= kMaxTextBytes) [[likely]]
        return {};
    return text_too_long(stage);
}

enum class Side { right, left };

struct Truncation {
    enum class Strategy { longest_first, only_first, only_second };
    std::size_t max_length = 0;
    Strategy strategy = Strategy::longest_first;
    Side direction = Side::right;

    static Result<std::optional<Truncation>> from_json(const Json* object);
    // Keeps at most `max_length` ids of a single sequence.
    Result<void> apply(std::vector<std::uint32_t>& ids) const;
};

struct Padding {
    std::optional<std::size_t> fixed_length;  // none: pad to the longest of the batch, itself
    std::optional<std::size_t> multiple_of;
    std::uint32_t pad_id = 0;
    Side direction = Side::right;

    static Result<std::optional<Padding>> from_json(const Json* object);
    // A padded length past kMaxEncodingIds is an error, whatever the strategy asks for.
    Result<void> apply(std::vector<std::uint32_t>& ids) const;
};

}  // namespace tarnwick::tokenizer
