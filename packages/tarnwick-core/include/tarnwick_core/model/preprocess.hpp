#pragma once
// Turns a decoded image into the vision encoder's patch matrix and patch grid.

#include <tarnwick/error.hpp>
#include <tarnwick_core/model/patch_matrix.hpp>

#include <cstddef>
#include <cstdint>

namespace tarnwick::image {
class DecodedImage;
}

namespace tarnwick_core::model {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct PreprocessedImage {
    // Row-major [grid_h * grid_w, patch_values]: one row per patch, the patches of each
    // merge block on consecutive rows.
    PatchMatrix flatten_patches;
    std::size_t patch_values = 0;  // 3 * temporal_patch_size * patch_size^2
    std::uint32_t grid_h = 0;
    std::uint32_t grid_w = 0;
};

// The size an image of width x height is resized to: both sides multiples of `factor`
// (merge size times patch size), the pixel count brought within the model's budget.
// Refuses sizes beyond the budget or beyond 32-bit arithmetic.
tarnwick::Result<ImageSize> target_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor);

// Resizes, normalises to [-1, 1], repeats into temporal_patch_size frames and cuts into
// patch_size x patch_size patches; logs a DEBUG dump of the result. Zero frames give a matrix
// without columns; a frame count whose matrix at the pixel budget exceeds 1 GiB is refused
// whatever the image.
tarnwick::Result<PreprocessedImage> preprocess_image(const tarnwick::image::DecodedImage& image,
                                                     std::uint64_t patch_size, std::uint64_t temporal_patch_size,
                                                     std::uint64_t merge_size);

}  // namespace tarnwick_core::model
