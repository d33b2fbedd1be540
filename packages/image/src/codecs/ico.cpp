/*
 * Decodes an icon file: reads the directory, picks one entry, and hands its bytes either to the
 * PNG decoder or to decode_icon_dib. decode_icon_dib reads a bottom-up bitmap whose stored height
 * counts colour rows plus a 1-bit mask. It expands palette, 24-bit or masked 16/32-bit pixels to
 * RGBA8, and takes transparency from the mask, or from the top byte for 32-bit pixels.
 */
#include "byte_reader.hpp"
#include "codecs.hpp"

#include <cstring>
#include <string>
#include <tuple>

namespace tarnwick::image::codecs {

namespace {

struct Entry {
    std::uint32_t width = 0, height = 0;  // a stored 0 means 256
    std::uint16_t bits = 0;
    std::uint32_t size = 0, offset = 0;
};

}  // namespace

Result<DecodedImage> decode_ico(Bytes bytes) {
    ByteReader reader(bytes);
    const auto reserved = reader.u16le(), type = reader.u16le(), count = reader.u16le();
    // Count is read last, so its absence means the six-byte header was cut short and reserved and
    // type were not read either.
    if (!count) return Error("ICO: truncated header");
    if (*reserved != 0 || *type != 1) return Error("ICO: not an icon file");
    if (*count == 0) return Error("ICO: no images");
    // The deepest, then largest entry; later entries win ties.
    Entry best;
    bool found = false;
    for (unsigned i = 0; i < *count; ++i) {
        const auto w = reader.u8(), h = reader.u8();
        reader.take(2);  // palette size, reserved
        reader.take(2);  // planes
        const auto bits = reader.u16le();
        const auto size = reader.u32le(), offset = reader.u32le();
        if (!offset) return Error("ICO: directory ends early");
        Entry e{*w ? *w : 256u, *h ? *h : 256u, *bits, *size, *offset};
        // Compared as a tuple, bit depth first: a 32-bit 16x16 entry beats a 24-bit 256x256 one.
        const auto score = std::make_tuple(e.bits, e.width * e.height);
        if (!found || score >= std::make_tuple(best.bits, best.width * best.height)) best = e;
        found = true;
    }
    // The offset is bounded first and the size is then compared by subtraction, so offset plus
    // size cannot overflow.
    if (best.offset > bytes.size() || best.size > bytes.size() - best.offset) {
        return Error("ICO: image data lies outside the file");
    }
    const Bytes data = bytes.subspan(best.offset, best.size);
    static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // An entry may hold a whole PNG stream instead of a bitmap.
    if (data.size() >= 8 && std::memcmp(data.data(), png_signature, 8) == 0) return decode_png(data);
    return decode_icon_dib(data);
}

Result<DecodedImage> decode_icon_dib(Bytes bytes) {
    ByteReader reader(bytes);
    const auto header_size = reader.u32le();
    const auto width_field = reader.u32le(), height_field = reader.u32le();
    reader.take(2);  // planes
    const auto bits = reader.u16le();
    const auto compression = reader.u32le();
    reader.take(12);  // image size, resolution
    const auto colors_used = reader.u32le();
    // Colors_used is the last header field read, so its presence shows the 40-byte header was
    // there.
    if (!colors_used || *header_size < 40 || *header_size > bytes.size()) return Error("ICO: invalid bitmap header");
    const auto width = static_cast<std::int32_t>(*width_field);
    const auto height2 = static_cast<std::int32_t>(*height_field);
    // The stored height counts the colour rows and the mask rows.
    if (width <= 0 || height2 <= 1 || width > 4096 || height2 > 8192) return Error("ICO: invalid bitmap size");
    // Example: a stored height of 64 gives 32 visible rows followed by the mask.
    const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height2) / 2;
    TARNWICK_TRY_VOID(check_size("ICO", w, h));
    const unsigned bpp = *bits;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return Error("ICO: unsupported bit depth " + std::to_string(bpp));
    }
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t position = *header_size;
    // Compression 3 gives three 32-bit masks after the header; a 40-byte header excludes them, so
    // the palette or pixels start 12 bytes later.
    if (*compression == 3 && (bpp == 16 || bpp == 32)) {
        ByteReader m(bytes, position);
        const auto r = m.u32le(), g = m.u32le(), b = m.u32le();
        if (!b) return Error("ICO: bit masks missing");
        masks[0] = *r;
        masks[1] = *g;
        masks[2] = *b;
        if (*header_size == 40) position += 12;
    } else if (*compression != 0) {
        return Error("ICO: compressed bitmaps are not supported");
    } else if (bpp == 16) {
        // Uncompressed defaults: 5-5-5 for 16-bit and 8-8-8 for 32-bit pixels.
        masks[0] = 0x7c00;
        masks[1] = 0x03e0;
        masks[2] = 0x001f;
    } else if (bpp == 32) {
        masks[0] = 0xff0000;
        masks[1] = 0xff00;
        masks[2] = 0xff;
    }
    std::uint32_t palette_size = 0;
    if (bpp <= 8) {
        // A count of zero means the full palette for the depth, for example 16 entries at 4 bits.
        palette_size = *colors_used ? *colors_used : (1u << bpp);
        if (palette_size > (1u << bpp)) return Error("ICO: palette too large");
    }
    if (bytes.size() - position < std::size_t{palette_size} * 4) return Error("ICO: palette ends early");
    const std::uint8_t* palette = bytes.data() + position;
    position += std::size_t{palette_size} * 4;

    // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, stored in 16.
    const std::size_t stride = ((std::size_t{w} * bpp + 31) / 32) * 4;
    const std::size_t mask_stride = ((std::size_t{w} + 31) / 32) * 4;
    // Dividing avoids overflow in stride * h.
    if ((bytes.size() - position) / stride < h) return Error("ICO: pixel data ends early");
    const std::uint8_t* pixels = bytes.data() + position;
    const std::uint8_t* mask = pixels + stride * h;
    const bool has_mask = std::size_t(bytes.data() + bytes.size() - mask) >= mask_stride * h;
    // 32-bit images carry their own alpha, so only they may omit the 1-bit mask.
    if (!has_mask && bpp != 32) return Error("ICO: transparency mask ends early");

    // Scales a masked field to 0..255 with rounding: for mask 0x7c00 the shift is 10 and max 31,
    // so a field of 16 gives (16*255+15)/31 = 132.
    auto channel = [](std::uint32_t value, std::uint32_t m) -> std::uint8_t {
        if (m == 0) return 0;
        unsigned shift = 0;
        while (!((m >> shift) & 1)) ++shift;
        const std::uint32_t max = m >> shift;
        return static_cast<std::uint8_t>((std::uint64_t((value & m) >> shift) * 255 + max / 2) / max);
    };

    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgba8, w, h));
    auto out = image.samples<std::uint8_t>();
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* src = pixels + stride * (h - 1 - row);  // rows are stored bottom-up
        const std::uint8_t* mask_row = mask + mask_stride * (h - 1 - row);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = out.data() + (std::size_t{row} * w + x) * 4;
            std::uint8_t alpha = 255;
            if (bpp <= 8) {
                const unsigned per_byte = 8 / bpp;
                // Pixels are packed from the high bits: at 4 bits, x = 3 is the low nibble of byte
                // 1.
                const unsigned index = (src[x / per_byte] >> ((per_byte - 1 - x % per_byte) * bpp)) & ((1u << bpp) - 1);
                if (index >= palette_size) return Error("ICO: palette index out of range");
                // Palette entries and 24-bit pixels are stored blue, green, red.
                px[0] = palette[index * 4 + 2];
                px[1] = palette[index * 4 + 1];
                px[2] = palette[index * 4];
            } else if (bpp == 24) {
                px[0] = src[x * 3 + 2];
                px[1] = src[x * 3 + 1];
                px[2] = src[x * 3];
            } else {
                const std::size_t size = bpp / 8;
                std::uint32_t value = 0;
                // Assembled little-endian from 2 or 4 bytes.
                for (std::size_t k = 0; k < size; ++k) value |= std::uint32_t(src[x * size + k]) << (8 * k);
                px[0] = channel(value, masks[0]);
                px[1] = channel(value, masks[1]);
                px[2] = channel(value, masks[2]);
                if (bpp == 32) alpha = static_cast<std::uint8_t>(value >> 24);
            }
            // A set mask bit makes the pixel transparent.
            if (bpp != 32 && (mask_row[x / 8] >> (7 - x % 8)) & 1) alpha = 0;
            px[3] = alpha;
        }
    }
    return image;
}

}  // namespace tarnwick::image::codecs
