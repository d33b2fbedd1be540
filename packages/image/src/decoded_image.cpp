/*
 * Maps each pixel format to its channel count, sample type and printable name, then builds and
 * reads DecodedImage objects on top of those tables. allocate first sizes an image with
 * checked_sample_count, refusing anything whose bytes exceed max_image_bytes, and only then
 * creates a zero-filled vector of the matching element type. The readers convert whatever element
 * type samples_ holds into 8-bit RGBA. They dispatch through std::visit to one templated loop that
 * widens one, two or three channels to four. to_rgba8 reads all rows, read_rgba8_rows reads a band
 * of rows and pixel_rgba8 reads a single pixel.
 */
#include <tarnwick/image/decoded_image.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>
#include <string>

namespace tarnwick::image {

unsigned channel_count(PixelFormat format) {
    switch (format) {
        case PixelFormat::L8:
        case PixelFormat::L16: return 1;
        case PixelFormat::La8:
        case PixelFormat::La16: return 2;
        case PixelFormat::Rgb8:
        case PixelFormat::Rgb16:
        case PixelFormat::Rgb32F: return 3;
        case PixelFormat::Rgba8:
        case PixelFormat::Rgba16:
        case PixelFormat::Rgba32F: return 4;
    }
    // Reached only for a value outside the listed enumerators, which therefore reports zero
    // channels.
    return 0;
}

SampleType sample_type(PixelFormat format) {
    switch (format) {
        case PixelFormat::L8:
        case PixelFormat::La8:
        case PixelFormat::Rgb8:
        case PixelFormat::Rgba8: return SampleType::U8;
        case PixelFormat::L16:
        case PixelFormat::La16:
        case PixelFormat::Rgb16:
        case PixelFormat::Rgba16: return SampleType::U16;
        case PixelFormat::Rgb32F:
        case PixelFormat::Rgba32F: return SampleType::F32;
    }
    return SampleType::U8;
}

std::string_view to_string(PixelFormat format) {
    switch (format) {
        case PixelFormat::L8: return "L8";
        case PixelFormat::La8: return "La8";
        case PixelFormat::Rgb8: return "Rgb8";
        case PixelFormat::Rgba8: return "Rgba8";
        case PixelFormat::L16: return "L16";
        case PixelFormat::La16: return "La16";
        case PixelFormat::Rgb16: return "Rgb16";
        case PixelFormat::Rgba16: return "Rgba16";
        case PixelFormat::Rgb32F: return "Rgb32F";
        case PixelFormat::Rgba32F: return "Rgba32F";
    }
    return "?";
}

// Anything other than U8 or U16 counts as four bytes, which is the F32 size.
static std::size_t bytes_per_sample(SampleType type) {
    return type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
}

Result<std::size_t> DecodedImage::checked_sample_count(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // Both factors are below 2^32 and channels at most 4, so the product fits 64 bits.
    const std::uint64_t count = std::uint64_t{width} * height * channel_count(format);
    // The limit applies to bytes, not samples: 1000x1000 Rgba16 is 4,000,000 samples but 8,000,000
    // bytes. The message prints the limit in whole MiB by shifting right 20 bits.
    if (count * bytes_per_sample(sample_type(format)) > max_image_bytes) {
        return Error("image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels exceeds the memory limit of " + std::to_string(max_image_bytes >> 20) + " MiB");
    }
    return static_cast<std::size_t>(count);
}

Result<DecodedImage> DecodedImage::allocate(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // The size check runs before any vector exists, so a header that declares an oversized image
    // never reaches an allocation.
    TARNWICK_TRY(const std::size_t count, checked_sample_count(format, width, height));
    // Each vector is value-initialised, so a new image starts with every sample zero; a failed
    // allocation becomes an Error that names the dimensions instead of an exception.
    try {
        switch (sample_type(format)) {
            case SampleType::U8: return DecodedImage(format, width, height, std::vector<std::uint8_t>(count));
            case SampleType::U16: return DecodedImage(format, width, height, std::vector<std::uint16_t>(count));
            case SampleType::F32: return DecodedImage(format, width, height, std::vector<float>(count));
        }
    } catch (const std::bad_alloc&) {
        return Error("out of memory for an image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels");
    }
    // Reached only if sample_type yields a value outside its three cases.
    return Error("unknown pixel format");
}

namespace {

inline std::uint8_t to_u8(std::uint8_t v) { return v; }
// Adding 128 before dividing by 257 rounds v/257 to the nearest integer: 65535 gives 255, 128
// gives 0 and 129 gives 1.
inline std::uint8_t to_u8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
// Floats are clamped to [0, 1] and then scaled, so 0.5 becomes round(127.5) = 128 and values above
// 1 saturate at 255.
inline std::uint8_t to_u8(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

// Reads `channels` samples per pixel and always writes four bytes. One channel is copied to R, G
// and B with opaque alpha, two add the second as alpha, three get opaque alpha, and any other
// count is read as four.
template <class T>
void convert_rows(const T* in, unsigned channels, std::size_t pixels, std::uint8_t* out) {
    for (std::size_t i = 0; i < pixels; ++i, in += channels, out += 4) {
        switch (channels) {
            case 1:
                out[0] = out[1] = out[2] = to_u8(in[0]);
                out[3] = 255;
                break;
            case 2:
                out[0] = out[1] = out[2] = to_u8(in[0]);
                out[3] = to_u8(in[1]);
                break;
            case 3:
                out[0] = to_u8(in[0]);
                out[1] = to_u8(in[1]);
                out[2] = to_u8(in[2]);
                out[3] = 255;
                break;
            default:
                out[0] = to_u8(in[0]);
                out[1] = to_u8(in[1]);
                out[2] = to_u8(in[2]);
                out[3] = to_u8(in[3]);
                break;
        }
    }
}

}  // namespace

void DecodedImage::read_rgba8_rows(std::uint32_t first_row, std::uint32_t row_count,
                                   std::span<std::uint8_t> out) const {
    assert(std::uint64_t{first_row} + row_count <= height_);
    const std::size_t pixels = std::size_t{width_} * row_count;
    assert(out.size() >= pixels * 4);
    // The offset counts samples, not bytes, because it is added to the typed element pointer.
    // std::visit instantiates convert_rows for whichever element vector samples_ currently holds.
    const std::size_t offset = std::size_t{first_row} * row_length();
    std::visit([&](const auto& samples) { convert_rows(samples.data() + offset, channels(), pixels, out.data()); },
               samples_);
}

Rgba8 DecodedImage::pixel_rgba8(std::uint32_t x, std::uint32_t y) const {
    assert(x < width_ && y < height_);
    std::uint8_t rgba[4];
    // Reuses the row conversion with a pixel count of one, writing into a four-byte stack buffer.
    const std::size_t offset = std::size_t{y} * row_length() + std::size_t{x} * channels();
    std::visit([&](const auto& samples) { convert_rows(samples.data() + offset, channels(), 1, rgba); }, samples_);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::vector<std::uint8_t> DecodedImage::to_rgba8() const {
    std::vector<std::uint8_t> out(std::size_t{width_} * height_ * 4);
    // With zero height no rows are read. With zero width the buffer is empty and nothing is
    // written.
    if (height_ > 0) read_rgba8_rows(0, height_, out);
    return out;
}

}  // namespace tarnwick::image
