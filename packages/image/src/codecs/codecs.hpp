#pragma once
// One decoder per file format; each takes the whole file and refuses what it cannot read.

#include <tarnwick/error.hpp>
#include <tarnwick/image/decoded_image.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tarnwick::image::codecs {

using Bytes = std::span<const std::uint8_t>;

// Refuses a declared size without pixels or above max_image_pixels. Every decoder calls it on the
// header's width and height before any other arithmetic on them, allocation or decoding.
Result<void> check_size(std::string_view format, std::uint64_t width, std::uint64_t height);

// Sets every pixel of `samples` to the `size` bytes at `pixel`, doubling what is already set.
inline void fill_pixels(std::span<std::uint8_t> samples, const std::uint8_t* pixel, std::size_t size) {
    if (samples.size() < size) return;
    std::memcpy(samples.data(), pixel, size);
    for (std::size_t done = size; done < samples.size(); done *= 2) {
        std::memcpy(samples.data() + done, samples.data(), std::min(done, samples.size() - done));
    }
}

Result<DecodedImage> decode_png(Bytes bytes);
Result<DecodedImage> decode_jpeg(Bytes bytes);
Result<DecodedImage> decode_gif(Bytes bytes);
Result<DecodedImage> decode_bmp(Bytes bytes);
Result<DecodedImage> decode_tga(Bytes bytes);
Result<DecodedImage> decode_hdr(Bytes bytes);
Result<DecodedImage> decode_pnm(Bytes bytes);
Result<DecodedImage> decode_webp(Bytes bytes);
Result<DecodedImage> decode_tiff(Bytes bytes);
Result<DecodedImage> decode_openexr(Bytes bytes);
Result<DecodedImage> decode_qoi(Bytes bytes);
Result<DecodedImage> decode_farbfeld(Bytes bytes);
Result<DecodedImage> decode_ico(Bytes bytes);
Result<DecodedImage> decode_dds(Bytes bytes);

// A bare device-independent bitmap (header, palette, pixels, AND mask), as stored in icons.
Result<DecodedImage> decode_icon_dib(Bytes bytes);

}  // namespace tarnwick::image::codecs
