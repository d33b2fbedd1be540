/*
 * Decodes a still WebP image into 8-bit RGB, or RGBA when the bitstream has alpha. It reads the
 * header features, checks the size, then decodes straight into the allocated image.
 */
#include "codecs.hpp"

#include <webp/decode.h>

#include <string>

namespace tarnwick::image::codecs {

Result<DecodedImage> decode_webp(Bytes bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return Error("WebP: invalid header (status " + std::to_string(int(status)) + ")");
    if (features.has_animation) return Error("WebP: animated images are not supported");
    // Negative sizes are refused before the casts to unsigned.
    if (features.width < 0 || features.height < 0) return Error("WebP: invalid size");
    TARNWICK_TRY_VOID(check_size("WebP", std::uint32_t(features.width), std::uint32_t(features.height)));
    const PixelFormat format = features.has_alpha ? PixelFormat::Rgba8 : PixelFormat::Rgb8;
    TARNWICK_TRY(DecodedImage image,
                 DecodedImage::allocate(format, std::uint32_t(features.width), std::uint32_t(features.height)));
    auto out = image.samples<std::uint8_t>();
    // Bytes per output row: width times 3, or 4 with alpha.
    const int stride = features.width * int(image.channels());
    const std::uint8_t* done = features.has_alpha
                                   ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data(), out.size(), stride)
                                   : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data(), out.size(), stride);
    // The decode calls return null on failure.
    if (!done) return Error("WebP: cannot decode image data");
    return image;
}

}  // namespace tarnwick::image::codecs
