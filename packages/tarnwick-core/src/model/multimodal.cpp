/*
 * Prepares a text sequence for one image. splice_image_embeddings swaps the placeholder's single
 * embedding row for every image row. vision_positions then builds three rotary position rows
 * (temporal, height, width) over the spliced length. In those rows, text before the placeholder
 * counts from 0, image tokens take grid coordinates offset by the placeholder index, and text
 * after resumes one past the largest merged grid extent. Both reject inputs that would reach out
 * of range.
 */
#include <tarnwick_core/model/multimodal.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick_core::model {

tarnwick::Result<std::vector<float>> splice_image_embeddings(std::span<const float> text_embeds, std::size_t width,
                                                             std::size_t placeholder,
                                                             std::span<const float> image_embeds) {
    if (width == 0) return tarnwick::Error("The embedding width is 0");
    const std::size_t rows = text_embeds.size() / width;
    if (placeholder >= rows) {
        return tarnwick::Error(
            fmt::format("Image placeholder index {} is past the {} embedded tokens", placeholder, rows));
    }
    if (image_embeds.size() % width != 0) {
        return tarnwick::Error(fmt::format(
            "The image embeddings hold {} values, not a whole number of rows of width {}", image_embeds.size(), width));
    }
    // Example: width 4, 12 text values (3 rows), placeholder 1 and 8 image values give row 0, both
    // image rows, then row 2, 16 values in all.
    const auto before = text_embeds.first(placeholder * width);
    const auto after = text_embeds.subspan((placeholder + 1) * width);
    std::vector<float> spliced;
    spliced.reserve(before.size() + image_embeds.size() + after.size());
    spliced.insert(spliced.end(), before.begin(), before.end());
    spliced.insert(spliced.end(), image_embeds.begin(), image_embeds.end());
    spliced.insert(spliced.end(), after.begin(), after.end());
    return spliced;
}

tarnwick::Result<RotaryPositions> vision_positions(std::size_t placeholder, const std::array<std::int64_t, 3>& grid_thw,
                                                   std::int64_t merge_size, std::size_t length) {
    if (merge_size <= 0) {
        return tarnwick::Error(fmt::format("Invalid spatial merge size {}", merge_size));
    }
    if (placeholder > length) {
        return tarnwick::Error(
            fmt::format("Image placeholder index {} is past the {} embeddings", placeholder, length));
    }
    const auto [t, h, w] = grid_thw;
    if (t < 0 || h < 0 || w < 0) {
        return tarnwick::Error(fmt::format("Invalid image grid ({}, {}, {})", t, h, w));
    }
    // Example: placeholder 2, grid (1, 4, 6), merge 2 and length 10 give lh 2, lw 3, image 6,
    // image_end 8 and next 2 + 3 = 5. Image tokens get height 2..3 and width 2..4, the two
    // trailing tokens get 5 and 6, and last_position is 6.
    const std::int64_t lh = h / merge_size;
    const std::int64_t lw = w / merge_size;
    const std::int64_t p = static_cast<std::int64_t>(placeholder);
    const std::int64_t total = static_cast<std::int64_t>(length);
    std::int64_t end_bound = 0;  // next + at most `total` trailing positions
    std::int64_t image = 0;      // G: positions the image takes
    std::int64_t image_end = 0;  // p + G
    std::int64_t next = 0;       // first position of the trailing text
    // Every product and sum used below is checked here, including next plus the trailing count,
    // which total bounds.
    if (__builtin_mul_overflow(t, lh, &image) || __builtin_mul_overflow(image, lw, &image) ||
        __builtin_add_overflow(p, image, &image_end) || __builtin_add_overflow(p, std::max({t, lh, lw}), &next) ||
        __builtin_add_overflow(next, total, &end_bound)) {
        return tarnwick::Error(fmt::format("The image grid ({}, {}, {}) is too large", t, h, w));
    }
    if (image_end > total) {
        return tarnwick::Error(
            fmt::format("The image grid ({}, {}, {}) merged by {} needs {} positions, but only {} embeddings "
                        "are left from index {} on",
                        t, h, w, merge_size, image, total - p, placeholder));
    }

    RotaryPositions positions;
    // One buffer holds the three rows back to back, each `length` long.
    positions.rows.resize(3 * length);
    std::int64_t* temporal = positions.rows.data();
    std::int64_t* height = temporal + length;
    std::int64_t* width = height + length;
    std::size_t at = 0;
    for (; at < placeholder; ++at) temporal[at] = height[at] = width[at] = static_cast<std::int64_t>(at);
    // When frame or lw is 0, image is 0 too, so the loop never runs and never divides.
    const std::int64_t frame = lh * lw;
    for (std::int64_t k = 0; k < image; ++k, ++at) {
        temporal[at] = p + k / frame;
        height[at] = p + (k / lw) % lh;
        width[at] = p + k % lw;
    }
    const std::int64_t trailing = total - image_end;
    for (std::int64_t j = 0; j < trailing; ++j, ++at) temporal[at] = height[at] = width[at] = next + j;

    // The end is one past the last position written. With neither image nor trailing text it falls
    // back to p, so an empty sequence gives last_position -1.
    const std::int64_t end = trailing > 0 ? next + trailing : (image != 0 ? next : p);
    positions.last_position = end - 1;
    return positions;
}

}  // namespace tarnwick_core::model
