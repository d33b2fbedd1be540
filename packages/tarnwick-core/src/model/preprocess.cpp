/*
 * Turns a decoded image into the flat patch matrix a vision encoder takes. target_size picks a
 * size whose sides are multiples of patch times merge and whose area lies in the pixel budget.
 * preprocess_image resizes to that size when needed, finds the RGB bytes of the pixel format, and
 * has fill_block_rows write one row per patch in merge-block order. Each byte is mapped to [-1,
 * 1], each patch is repeated across the temporal frames, block rows are filled in parallel, and a
 * debug dump is logged when enabled.
 */
#include <tarnwick_core/model/preprocess.hpp>

#include <tarnwick/float_text.hpp>
#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/image/resize.hpp>
#include <tarnwick/log.hpp>
#include <tarnwick/parallel.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::model {

namespace {

// The resized area must lie between 256x256 and 4096x4096 pixels.
constexpr std::uint32_t min_pixels = 65'536;
constexpr std::uint32_t max_pixels = 16'777'216;
constexpr std::string_view log_target = "tarnwick_core::model";

// Every image is brought within the pixel budget, so the largest patch matrix at a number of
// frames is the budget's. A setting whose largest matrix exceeds this bound, the same on every
// machine, is refused for every image alike, so that under an accepted setting every image
// within the budget is served and no request takes more.
constexpr std::uint64_t max_patch_matrix_bytes = 1ull << 30;

// Each frame at the budget costs 3 x 16,777,216 x 4 = 201,326,592 bytes, so 1 GiB admits 5 frames
// and 6 are refused.
tarnwick::Result<void> check_frames(std::uint64_t frames) {
    constexpr std::uint64_t bytes_per_frame = 3ull * max_pixels * sizeof(float);
    if (frames > max_patch_matrix_bytes / bytes_per_frame) {
        return tarnwick::Error("a patch matrix of " + std::to_string(frames) + " frames at the pixel budget of " +
                               std::to_string(max_pixels) + " pixels exceeds the limit of " +
                               std::to_string(max_patch_matrix_bytes) + " bytes");
    }
    return {};
}

// Float to unsigned 32-bit: negative and NaN give 0, too large gives the maximum.
std::uint32_t saturate(float v) {
    // Written as !(v > 0) so NaN fails the test too.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xffffffffu;
    return static_cast<std::uint32_t>(v);
}

// Two 32-bit factors cannot overflow the 64-bit product, so the range test alone decides.
std::optional<std::uint32_t> multiply(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t product = std::uint64_t{a} * b;
    if (product > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(product);
}

tarnwick::Error too_large(std::uint32_t width, std::uint32_t height) {
    return tarnwick::Error("image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels cannot be brought within the pixel budget of " + std::to_string(max_pixels));
}

// Where each of the three colour channels sits in a row of 8-bit pixels.
struct Rgb8Rows {
    // Base pointer, bytes per row, bytes per pixel, then the byte offset of R, G and B within a
    // pixel; gray formats give all three offset 0, and alpha is never read.
    const std::uint8_t* data = nullptr;
    std::size_t row_stride = 0;
    unsigned pixel_stride = 0;
    std::array<unsigned, 3> offsets{};
};

// Maps a byte to (v / 255 - 0.5) x 2: 0 gives -1, 255 gives 1 and 128 about 0.0039.
std::array<float, 256> normalisation_table() {
    std::array<float, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        float v = static_cast<float>(value) / 255.0f;
        v = v + -0.5f;
        table[value] = v + v;
    }
    return table;
}

// patch is the side P, merge the size M, grid_w the patches across, and patch_values the 3 x
// frames x P x P floats in one row.
struct Layout {
    std::uint32_t patch;
    std::size_t frames;
    std::uint32_t merge, grid_w;
    std::size_t patch_values;
};

// Writes the patch rows of block rows [first, last).
void fill_block_rows(float* out, const Rgb8Rows& pixels, const Layout& l, std::uint32_t first, std::uint32_t last) {
    // The static table is built once, even when several workers enter at the same time.
    static const std::array<float, 256> table = normalisation_table();
    const std::uint32_t P = l.patch, M = l.merge;
    const std::size_t T = l.frames;
    const std::size_t plane = std::size_t{P} * P;
    const std::uint32_t blocks_across = l.grid_w / M;
    for (std::uint32_t j = first; j < last; ++j) {
        for (std::uint32_t i = 0; i < blocks_across; ++i) {
            for (std::uint32_t a = 0; a < M; ++a) {
                for (std::uint32_t b = 0; b < M; ++b) {
                    const std::size_t r = ((std::size_t{j} * blocks_across + i) * M + a) * M + b;
                    const std::size_t y0 = (std::size_t{j} * M + a) * P;
                    const std::size_t x0 = (std::size_t{i} * M + b) * P;
                    float* row = out + r * l.patch_values;
                    for (unsigned c = 0; c < 3; ++c) {
                        float* first_frame = row + c * T * plane;
                        for (std::uint32_t dy = 0; dy < P; ++dy) {
                            const std::uint8_t* src = pixels.data + (y0 + dy) * pixels.row_stride +
                                                      x0 * pixels.pixel_stride + pixels.offsets[c];
                            float* dst = first_frame + std::size_t{dy} * P;
                            for (std::uint32_t dx = 0; dx < P; ++dx)
                                dst[dx] = table[src[std::size_t{dx} * pixels.pixel_stride]];
                        }
                        // Every frame of a patch holds the same image data, so frame 0 is copied
                        // into the other T - 1 frames.
                        for (std::size_t t = 1; t < T; ++t) {
                            std::memcpy(first_frame + t * plane, first_frame, plane * sizeof(float));
                        }
                    }
                }
            }
        }
    }
}

template <class Values>
std::string debug_list(const Values& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        if constexpr (std::is_floating_point_v<typename Values::value_type>) {
            out += tarnwick::float_text(values[i], tarnwick::FloatForm::debug);
        } else {
            out += std::to_string(values[i]);
        }
    }
    return out + "]";
}

void write_debug_dump(const PreprocessedImage& result) {
    using tarnwick::log::Level;
    // Returns before the matrix is read when debug logging is off.
    if (!tarnwick::log::enabled(Level::debug, log_target)) return;
    const PatchMatrix& m = result.flatten_patches;
    const std::size_t rows = std::size_t{result.grid_h} * result.grid_w;
    // With fewer than 20 values the first and last lists overlap; an empty matrix gives two empty
    // lists.
    const std::size_t head = std::min<std::size_t>(10, m.size());
    const std::vector<float> first(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(head));
    const std::vector<float> last(m.end() - static_cast<std::ptrdiff_t>(head), m.end());
    // -0.0f is the identity of float addition, so an empty or all negative-zero matrix sums to -0.
    float sum = -0.0f;
    for (const float v : m) sum += v;
    auto write = [](const std::string& message) { tarnwick::log::write(Level::debug, log_target, message); };
    write("=== IMAGE PREPROCESSING DUMP ===");
    write("flatten_patches shape: " + debug_list(std::array<std::size_t, 2>{rows, result.patch_values}));
    write("flatten_patches first 10: " + debug_list(first));
    write("flatten_patches last 10: " + debug_list(last));
    write("flatten_patches sum: " + tarnwick::float_text(sum, tarnwick::FloatForm::plain));
    write("image_grid_thw data: " + debug_list(std::array<std::uint32_t, 3>{1, result.grid_h, result.grid_w}));
    write(std::string(30, '=') + "\n");
}

}  // namespace

// Example with factor 28: 1000x500 rounds to 36 and 18 factors, 1008x504, already in the budget.
// 100x50 first rounds to 112x56, only 6,272 pixels. Then beta = sqrt(65,536 / 5,000) ≈ 3.62, and
// the sides round up to 13 and 7 factors, 364x196.
tarnwick::Result<ImageSize> target_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
    if (factor == 0) return tarnwick::Error("image size factor must not be 0");
    if (width == 0 || height == 0) {
        return tarnwick::Error("image of " + std::to_string(width) + "x" + std::to_string(height) +
                               " pixels has no pixels");
    }
    const float f = static_cast<float>(factor);
    std::uint32_t w1 = width, h1 = height;
    // A side below the factor scales both sides by the same s so the shorter one reaches the
    // factor: 10x100 with factor 28 uses s 2.8 and becomes 28x280 before the budget step.
    if (width < factor || height < factor) {
        const float by_height = f / static_cast<float>(height), by_width = f / static_cast<float>(width);
        const float s = std::fmax(by_height, by_width);
        w1 = saturate(std::round(static_cast<float>(width) * s));
        h1 = saturate(std::round(static_cast<float>(height) * s));
    }
    auto w = multiply(saturate(std::round(static_cast<float>(w1) / f)), factor);
    auto h = multiply(saturate(std::round(static_cast<float>(h1) / f)), factor);
    if (!w || !h) return too_large(width, height);
    const auto pixels = multiply(*w, *h);
    if (!pixels) return too_large(width, height);
    if (*pixels > max_pixels || *pixels < min_pixels) {
        const auto source_pixels = multiply(height, width);
        if (!source_pixels) return too_large(width, height);
        if (*pixels > max_pixels) {
            // Shrinking by beta and rounding down keeps the area within the budget; each side is
            // then kept at least one factor.
            const float beta = std::sqrt(static_cast<float>(*source_pixels) / static_cast<float>(max_pixels));
            w = multiply(saturate(std::floor((static_cast<float>(width) / beta) / f)), factor);
            h = multiply(saturate(std::floor((static_cast<float>(height) / beta) / f)), factor);
            if (!w || !h) return too_large(width, height);
            w = std::max(*w, factor);
            h = std::max(*h, factor);
        } else {
            // Growing by beta and rounding up brings the area to at least the minimum.
            const float beta = std::sqrt(static_cast<float>(min_pixels) / static_cast<float>(*source_pixels));
            w = multiply(saturate(std::ceil((static_cast<float>(width) * beta) / f)), factor);
            h = multiply(saturate(std::ceil((static_cast<float>(height) * beta) / f)), factor);
            if (!w || !h) return too_large(width, height);
        }
    }
    const auto final_pixels = multiply(*w, *h);
    // Rechecked because the clamp to one factor or the rounding up can still pass the maximum, and
    // a side can round to 0.
    if (!final_pixels || *final_pixels > max_pixels || *w == 0 || *h == 0) return too_large(width, height);
    return ImageSize{*w, *h};
}

tarnwick::Result<PreprocessedImage> preprocess_image(const tarnwick::image::DecodedImage& image,
                                                     std::uint64_t patch_size, std::uint64_t temporal_patch_size,
                                                     std::uint64_t merge_size) {
    using tarnwick::Error;
    using tarnwick::image::PixelFormat;
    if (patch_size == 0 || merge_size == 0) return Error("patch size and merge size must not be 0");
    // Each is checked to fit 32 bits before the product, so the 64-bit product cannot wrap.
    if (patch_size > 0xffffffffu || merge_size > 0xffffffffu || patch_size * merge_size > 0xffffffffu) {
        return Error("patch size times merge size exceeds 32 bits");
    }
    TARNWICK_TRY_VOID(check_frames(temporal_patch_size));
    const auto P = static_cast<std::uint32_t>(patch_size), M = static_cast<std::uint32_t>(merge_size);
    TARNWICK_TRY(const ImageSize size, target_size(image.width(), image.height(), P * M));
    const auto T = static_cast<std::size_t>(temporal_patch_size);

    // An image already at its target size is read as it is: the resize would only copy it.
    std::optional<tarnwick::image::DecodedImage> resized_copy;
    if (image.width() != size.width || image.height() != size.height) {
        TARNWICK_TRY(resized_copy, tarnwick::image::resize_exact(image, size.width, size.height));
    }
    const tarnwick::image::DecodedImage& resized = resized_copy ? *resized_copy : image;
    // converted and resized_copy own the bytes that pixels points into, so both must outlive the
    // fill below.
    std::vector<std::uint8_t> converted;
    Rgb8Rows pixels;
    switch (resized.format()) {
        case PixelFormat::L8:
            // Gray reads the same byte for R, G and B; La8 and Rgba8 skip alpha through the pixel
            // stride.
            pixels = {resized.samples<std::uint8_t>().data(), resized.row_length(), 1, {0, 0, 0}};
            break;
        case PixelFormat::La8:
            pixels = {resized.samples<std::uint8_t>().data(), resized.row_length(), 2, {0, 0, 0}};
            break;
        case PixelFormat::Rgb8:
            pixels = {resized.samples<std::uint8_t>().data(), resized.row_length(), 3, {0, 1, 2}};
            break;
        case PixelFormat::Rgba8:
            pixels = {resized.samples<std::uint8_t>().data(), resized.row_length(), 4, {0, 1, 2}};
            break;
        default:
            converted = resized.to_rgba8();
            // to_rgba8 output is packed, so the row stride is width x 4.
            pixels = {converted.data(), std::size_t{size.width} * 4, 4, {0, 1, 2}};
            break;
    }

    PreprocessedImage result;
    // Target sides are multiples of P x M, so both grid sides divide evenly and are multiples of
    // M.
    result.grid_h = size.height / P;
    result.grid_w = size.width / P;
    result.patch_values = std::size_t{3} * T * P * P;
    try {
        // The size is grid_h x grid_w x 3 x T x P x P floats, the pixel area times 3T, held to 1
        // GiB by check_frames. A failed allocation becomes an error instead of an exception.
        result.flatten_patches.resize(std::size_t{result.grid_h} * result.grid_w * result.patch_values);
    } catch (const std::bad_alloc&) {
        return Error("out of memory for a patch matrix of " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " pixels");
    }
    const Layout layout{P, T, M, result.grid_w, result.patch_values};
    float* out = result.flatten_patches.data();
    // The matrix is large and fresh: its first touch costs more than the arithmetic. Without
    // frames it has no columns, and nothing is written.
    const std::size_t block_rows = T == 0 ? 0 : result.grid_h / M;
    // Block row j owns patch rows from j x blocks_across x M x M up to the next block row's start,
    // so the ranges handed to workers write disjoint memory.
    tarnwick::parallel_ranges(block_rows,
                              tarnwick::parallelism(block_rows, result.flatten_patches.size() * sizeof(float)),
                              [&](std::size_t first, std::size_t last) {
                                  fill_block_rows(out, pixels, layout, std::uint32_t(first), std::uint32_t(last));
                              });
    write_debug_dump(result);
    return result;
}

}  // namespace tarnwick_core::model
