#pragma once
// The decoder's only sampling rule.

#include <cstdint>
#include <span>

namespace tarnwick_core::model {

// Index of the largest score; among equal top scores the last wins. `scores` must not be empty.
std::uint32_t greedy_choice(std::span<const float> scores);

}  // namespace tarnwick_core::model
