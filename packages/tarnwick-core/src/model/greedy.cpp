/*
 * Returns the index of the largest score in one pass; `<=` sends ties to the last such index, and
 * scores must not be empty because index 0 is read first.
 */
#include <tarnwick_core/model/greedy.hpp>

namespace tarnwick_core::model {

std::uint32_t greedy_choice(std::span<const float> scores) {
    std::size_t best = 0;
    float best_score = scores[0];
    for (std::size_t i = 1; i < scores.size(); ++i) {
        if (best_score <= scores[i]) {
            best = i;
            best_score = scores[i];
        }
    }
    return static_cast<std::uint32_t>(best);
}

}  // namespace tarnwick_core::model
