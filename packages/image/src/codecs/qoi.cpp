/*
 * Decodes a QOI image into 8-bit RGB or RGBA. After the 14-byte header is checked and the image
 * allocated, a loop yields one pixel per step: either it repeats the previous pixel while a run
 * lasts, or it applies the next operation byte. Each applied op also stores its pixel in a 64-slot
 * table of seen pixels for later index ops. The data must end in an 8-byte end marker, and ops are
 * read only up to it.
 */
#include "byte_reader.hpp"
#include "codecs.hpp"

#include <array>
#include <cstring>

namespace tarnwick::image::codecs {

Result<DecodedImage> decode_qoi(Bytes bytes) {
    constexpr std::size_t header_size = 14;
    constexpr std::uint8_t end_marker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    ByteReader header(bytes);
    const auto magic = header.take(4);
    if (!magic || std::memcmp(magic->data(), "qoif", 4) != 0) return Error("QOI: missing signature");
    const auto width = header.u32be(), height = header.u32be();
    const auto channels = header.u8(), colorspace = header.u8();
    if (!colorspace) return Error("QOI: truncated header");
    if (*channels != 3 && *channels != 4) return Error("QOI: invalid channel count");
    if (*colorspace > 1) return Error("QOI: invalid colour space");
    TARNWICK_TRY_VOID(check_size("QOI", *width, *height));
    // One byte codes at most 62 pixels: refuse before allocating what the data cannot fill.
    if (std::uint64_t{*width} * *height > 62 * std::uint64_t(bytes.size())) return Error("QOI: pixel data ends early");
    const PixelFormat format = *channels == 4 ? PixelFormat::Rgba8 : PixelFormat::Rgb8;
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(format, *width, *height));

    // The marker is checked by position only: ops must stop before the last eight bytes, and any
    // bytes between the last op used and the marker are ignored.
    if (bytes.size() < header_size + sizeof end_marker ||
        std::memcmp(bytes.data() + bytes.size() - sizeof end_marker, end_marker, sizeof end_marker) != 0) {
        return Error("QOI: missing end marker");
    }
    const std::uint8_t* p = bytes.data() + header_size;
    const std::uint8_t* const end = bytes.data() + bytes.size() - sizeof end_marker;
    // Slots start as all zero, and the pixel starts as opaque black.
    std::array<std::array<std::uint8_t, 4>, 64> seen{};
    std::array<std::uint8_t, 4> px{0, 0, 0, 255};
    auto out = image.samples<std::uint8_t>();
    const std::size_t pixels = std::size_t{*width} * *height;
    const unsigned n = *channels;
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (run > 0) {
            --run;
        } else {
            if (p >= end) return Error("QOI: pixel data ends early");
            const std::uint8_t op = *p++;
            auto need = [&](std::size_t k) { return std::size_t(end - p) >= k; };
            // An RGB op keeps the previous alpha.
            if (op == 0xfe) {
                if (!need(3)) return Error("QOI: pixel data ends early");
                px[0] = p[0];
                px[1] = p[1];
                px[2] = p[2];
                p += 3;
            } else if (op == 0xff) {
                if (!need(4)) return Error("QOI: pixel data ends early");
                px = {p[0], p[1], p[2], p[3]};
                p += 4;
            } else if ((op & 0xc0) == 0x00) {
                px = seen[op];
            } else if ((op & 0xc0) == 0x40) {
                // Each difference is 0..3 biased by 2, and sums wrap modulo 256: op 0x6e gives red
                // +0, green +1, blue +0, and 0 − 2 becomes 254.
                px[0] = std::uint8_t(px[0] + ((op >> 4) & 3) - 2);
                px[1] = std::uint8_t(px[1] + ((op >> 2) & 3) - 2);
                px[2] = std::uint8_t(px[2] + (op & 3) - 2);
            } else if ((op & 0xc0) == 0x80) {
                if (!need(1)) return Error("QOI: pixel data ends early");
                // Green moves by −32..31, and red and blue move by that same amount plus −8..7
                // taken from the high and low nibbles of the second byte.
                const int dg = (op & 0x3f) - 32;
                const std::uint8_t second = *p++;
                px[0] = std::uint8_t(px[0] + dg - 8 + ((second >> 4) & 0x0f));
                px[1] = std::uint8_t(px[1] + dg);
                px[2] = std::uint8_t(px[2] + dg - 8 + (second & 0x0f));
            } else {
                // op & 0x3f is at most 61 here, since 0xfe and 0xff were taken above. That gives
                // the current pixel plus up to 61 repeats, so at most 62 pixels per byte; any run
                // left after the last pixel is dropped.
                run = op & 0x3f;
            }
            // Every op, including a run start, stores the pixel at slot (3r + 5g + 7b + 11a) mod
            // 64.
            seen[static_cast<std::size_t>(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
        }
        // With three channels, alpha is left out of the output but still counts in the hash.
        std::memcpy(out.data() + i * n, px.data(), n);
    }
    return image;
}

}  // namespace tarnwick::image::codecs
