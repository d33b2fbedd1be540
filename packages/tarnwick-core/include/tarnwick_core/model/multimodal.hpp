#pragma once
// The two pieces of arithmetic of the prefill with an image: the spliced embeddings and the
// temporal, height and width position rows.

#include <tarnwick/error.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick_core::model {

// The text embeddings (rows of `width` values) with row `placeholder` replaced by all of
// `image_embeds`. Refuses a width of 0, a placeholder past the rows, and image embeddings that are
// not whole rows.
tarnwick::Result<std::vector<float>> splice_image_embeddings(std::span<const float> text_embeds, std::size_t width,
                                                             std::size_t placeholder,
                                                             std::span<const float> image_embeds);

struct RotaryPositions {
    std::vector<std::int64_t> rows;  // temporal row, height row, width row; `length` values each
    std::int64_t last_position = 0;
};

// Positions of a sequence of `length` embeddings whose image starts at `placeholder`; the image
// grid (t, h, w) is merged by `merge_size` in height and width. Refuses a merge size of 0, a
// negative grid and an image that needs more positions than the sequence has.
tarnwick::Result<RotaryPositions> vision_positions(std::size_t placeholder, const std::array<std::int64_t, 3>& grid_thw,
                                                   std::int64_t merge_size, std::size_t length);

}  // namespace tarnwick_core::model
