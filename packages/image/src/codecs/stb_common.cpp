/*
 * Adapts a stb_image-style decoder, reached through the function pointers of an Api, to
 * DecodedImage. decode first asks the decoder for the announced size and channel count. It refuses
 * sizes past the pixel limit, the format's pixels-per-byte bound or the memory limit, then loads
 * 8- or 16-bit samples and hands the buffer to adopt, which checks it against the announcement and
 * copies it out. The allocation functions cap each single request at max_allocation.
 */
#include "stb_common.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::image::codecs::stb {

// Decoders keep a few buffers beside the image; leave room for a small header over the limit.
static constexpr std::size_t max_allocation = max_image_bytes + (1u << 20);

// A request over the cap gets null, as if memory ran out, without reaching malloc or realloc; for
// reallocate the old block is left untouched.
void* allocate(std::size_t size) { return size > max_allocation ? nullptr : std::malloc(size); }
void* reallocate(void* pointer, std::size_t size) {
    return size > max_allocation ? nullptr : std::realloc(pointer, size);
}
void release(void* pointer) { std::free(pointer); }

namespace {

// channels must be in 1..4: decode checks this before its own call, and adopt checks it by
// comparison before calling.
PixelFormat format_for(int channels, SampleType type) {
    static constexpr PixelFormat u8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8};
    static constexpr PixelFormat u16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16, PixelFormat::Rgba16};
    return type == SampleType::U8 ? u8[channels - 1] : u16[channels - 1];
}

struct Announced {
    int width, height, channels;
};

// Takes stb's buffer, which must be of the size and channel count its header announced.
template <class T>
Result<DecodedImage> adopt(const Api& api, T* pixels, SampleType type, int width, int height, int channels,
                           const Announced& announced) {
    // free_image releases the decoder's buffer on every return, including the mismatch error.
    const std::unique_ptr<T, void (*)(void*)> owner(pixels, api.free_image);
    // The copy below trusts the announced size, so a buffer with other dimensions or channels is
    // refused before it is read.
    if (width != announced.width || height != announced.height || channels != announced.channels) {
        return Error(std::string("cannot decode ") + api.format_name + ": inconsistent header");
    }
    const PixelFormat format = format_for(channels, type);
    const std::size_t count = std::size_t(width) * std::size_t(height) * channel_count(format);
    // Samples are copied out, so the result does not keep the decoder's buffer.
    std::vector<T> samples(pixels, pixels + count);
    return DecodedImage::from_samples(format, std::uint32_t(width), std::uint32_t(height), std::move(samples));
}

Error failure(const Api& api) {
    const char* reason = api.failure_reason();
    return Error(std::string("cannot decode ") + api.format_name + ": " +
                 (reason && *reason ? reason : "corrupt data"));
}

}  // namespace

Result<DecodedImage> decode(const Api& api, Bytes bytes) {
    // The decoder takes its input length as an int.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error(std::string(api.format_name) + " data too large");
    }
    const auto* data = bytes.data();
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    // Cleared before each call so that failure reports this call's reason, not an older one.
    api.clear_failure_reason();
    if (!api.info(data, size, &width, &height, &channels)) return failure(api);
    if (width < 0 || height < 0 || channels < 1 || channels > 4) {
        return Error(std::string("cannot decode ") + api.format_name + ": invalid header");
    }
    TARNWICK_TRY_VOID(check_size(api.format_name, std::uint64_t(width), std::uint64_t(height)));
    // With BMP's bound of 8, a 100-byte file may announce at most 800 pixels.
    if (std::uint64_t(width) * std::uint64_t(height) > bytes.size() * api.max_pixels_per_byte) {
        return Error(std::string("cannot decode ") + api.format_name + ": pixel data ends early");
    }
    const bool wide = api.is_16_bit(data, size) != 0;
    const SampleType type = wide ? SampleType::U16 : SampleType::U8;
    const PixelFormat planned = format_for(channels, type);
    // Refuse before decoding what could not be kept.
    const std::uint64_t needed =
        std::uint64_t(width) * std::uint64_t(height) * channel_count(planned) * (type == SampleType::U8 ? 1 : 2);
    // Example: 4000 × 3000 RGBA at 8 bits needs 48,000,000 bytes.
    if (needed > max_image_bytes) {
        return Error("image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels exceeds the memory limit of " + std::to_string(max_image_bytes >> 20) + " MiB");
    }

    int w = 0, h = 0, n = 0;
    api.clear_failure_reason();
    if (wide) {
        // Passes 0 as the channel request; adopt then requires the returned count to equal the
        // header's.
        unsigned short* pixels = api.load_16(data, size, &w, &h, &n, 0);
        if (!pixels) return failure(api);
        return adopt(api, reinterpret_cast<std::uint16_t*>(pixels), SampleType::U16, w, h, n,
                     {width, height, channels});
    }
    unsigned char* pixels = api.load_8(data, size, &w, &h, &n, 0);
    if (!pixels) return failure(api);
    return adopt(api, pixels, SampleType::U8, w, h, n, {width, height, channels});
}

}  // namespace tarnwick::image::codecs::stb
