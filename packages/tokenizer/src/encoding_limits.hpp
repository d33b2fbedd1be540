#pragma once
// Truncation and padding, applied to an encoding when tokenizer.json configures them.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::tokenizer {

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
    void apply(std::vector<std::uint32_t>& ids) const;
};

}  // namespace tarnwick::tokenizer
