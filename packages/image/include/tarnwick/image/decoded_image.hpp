#pragma once
// An image as it was stored: its pixel format, size and samples, plus 8-bit RGBA reading.

#include <tarnwick/error.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwick::image {

enum class PixelFormat : std::uint8_t {
    L8,
    La8,
    Rgb8,
    Rgba8,  // 8-bit grey, grey + alpha, RGB, RGBA
    L16,
    La16,
    Rgb16,
    Rgba16,  // 16-bit, full range 0..65535
    Rgb32F,
    Rgba32F,  // 32-bit float, 1.0 is full intensity
};

enum class SampleType : std::uint8_t { U8, U16, F32 };

unsigned channel_count(PixelFormat format);
SampleType sample_type(PixelFormat format);
std::string_view to_string(PixelFormat format);

// Largest sample buffer a decoder or a resize may allocate.
inline constexpr std::uint64_t max_image_bytes = 512ull << 20;

// Largest image a decoder accepts (8192 x 8192), checked against the size a file declares before
// anything is allocated or decoded for it. Well above the vision encoder's 4096 x 4096 budget.
inline constexpr std::uint64_t max_image_pixels = 1ull << 26;

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

class DecodedImage {
public:
    // A zero-filled image; refuses sizes whose samples would exceed max_image_bytes.
    static Result<DecodedImage> allocate(PixelFormat format, std::uint32_t width, std::uint32_t height);

    // Takes row-major, channel-interleaved samples of the format's sample type.
    template <class T>
    static Result<DecodedImage> from_samples(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                             std::vector<T> samples);

    PixelFormat format() const { return format_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    unsigned channels() const { return channel_count(format_); }
    // Samples in one row: width * channels.
    std::size_t row_length() const { return std::size_t{width_} * channels(); }

    // T must be the format's sample type (std::uint8_t, std::uint16_t or float).
    template <class T>
    std::span<const T> samples() const {
        return std::get<std::vector<T>>(samples_);
    }
    template <class T>
    std::span<T> samples() {
        return std::get<std::vector<T>>(samples_);
    }

    // The pixel as 8-bit RGBA: grey gives equal red, green and blue; no alpha gives 255;
    // 16-bit samples are rounded to the nearest 8-bit level, floats clamped to [0, 1] first.
    Rgba8 pixel_rgba8(std::uint32_t x, std::uint32_t y) const;
    // Rows [first_row, first_row + row_count) as RGBA bytes into `out` (4 * width per row).
    void read_rgba8_rows(std::uint32_t first_row, std::uint32_t row_count, std::span<std::uint8_t> out) const;
    std::vector<std::uint8_t> to_rgba8() const;

private:
    using Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;
    DecodedImage(PixelFormat format, std::uint32_t width, std::uint32_t height, Samples samples)
        : format_(format), width_(width), height_(height), samples_(std::move(samples)) {}
    static Result<std::size_t> checked_sample_count(PixelFormat format, std::uint32_t width, std::uint32_t height);

    PixelFormat format_;
    std::uint32_t width_;
    std::uint32_t height_;
    Samples samples_;
};

template <class T>
Result<DecodedImage> DecodedImage::from_samples(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                                std::vector<T> samples) {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, float>);
    constexpr SampleType type = std::is_same_v<T, std::uint8_t>    ? SampleType::U8
                                : std::is_same_v<T, std::uint16_t> ? SampleType::U16
                                                                   : SampleType::F32;
    if (sample_type(format) != type) {
        return Error("sample type does not match pixel format " + std::string(to_string(format)));
    }
    TARNWICK_TRY(const std::size_t count, checked_sample_count(format, width, height));
    if (samples.size() != count) {
        return Error("expected " + std::to_string(count) + " samples for a " + std::to_string(width) + "x" +
                     std::to_string(height) + " " + std::string(to_string(format)) + " image, got " +
                     std::to_string(samples.size()));
    }
    return DecodedImage(format, width, height, Samples(std::move(samples)));
}

}  // namespace tarnwick::image
