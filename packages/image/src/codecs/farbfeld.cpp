/*
 * Decodes farbfeld: an 8-byte signature, big-endian 32-bit width and height, then 16-bit
 * big-endian RGBA samples row by row, copied straight into an Rgba16 image.
 */
#include "byte_reader.hpp"
#include "codecs.hpp"

#include <cstring>

namespace tarnwick::image::codecs {

Result<DecodedImage> decode_farbfeld(Bytes bytes) {
    ByteReader reader(bytes);
    const auto magic = reader.take(8);
    if (!magic || std::memcmp(magic->data(), "farbfeld", 8) != 0) {
        return Error("farbfeld: missing signature");
    }
    const auto width = reader.u32be(), height = reader.u32be();
    // Height is read last, so its presence shows width was read too.
    if (!height) return Error("farbfeld: truncated header");
    TARNWICK_TRY_VOID(check_size("farbfeld", *width, *height));
    // Dividing avoids overflow; each pixel takes 8 bytes.
    if (reader.remaining() / 8 / *width < *height) {
        return Error("farbfeld: pixel data ends early");
    }
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgba16, *width, *height));
    auto samples = image.samples<std::uint16_t>();
    const std::uint8_t* p = bytes.data() + reader.position();
    for (std::size_t i = 0; i < samples.size(); ++i, p += 2) {
        samples[i] = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    return image;
}

}  // namespace tarnwick::image::codecs
