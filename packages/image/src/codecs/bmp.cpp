// BMP: a Windows (40 to 124 bytes) or OS/2 (12 or 64 bytes) info header; palette pixels of 1, 4
// and 8 bits, run-length coded ones of 4 and 8 bits, and 16, 24 and 32-bit pixels with the
// default or the file's own channel masks. Rows are stored bottom-up unless the height is
// negative. Channels narrower than 8 bits scale to 0..255 rounding down, as Pillow reads them;
// the fourth byte of uncompressed 32-bit pixels is padding, as Pillow reads it.

#include "byte_reader.hpp"
#include "codecs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace tarnwick::image::codecs {
namespace {

// The values the info header stores for each compression method; decode_bmp accepts only certain
// pairs of these with a bit depth and refuses every other value.
enum Compression : std::uint32_t { Raw = 0, Rle8 = 1, Rle4 = 2, Bitfields = 3, AlphaBitfields = 6 };

// Every reason passed here is a non-empty phrase, so a message never ends at the prefix.
Error failure(const std::string& reason) { return Error("cannot decode BMP: " + reason); }

// Filled by read_header. Width and height are already unsigned, the sign of a Windows height has
// become top_down, and masks hold only what the file declared for a bitfield method.
struct Header {
    std::uint32_t width = 0, height = 0;
    bool top_down = false;
    unsigned bits = 0;
    std::uint32_t compression = Raw;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha; all zero when the file gives none
    std::size_t end = 0;                   // where the palette would start
    bool core = false;                     // OS/2 1.x: sizes of 16 bits, palette entries of 3 bytes
};

// Reads the info header that starts right after the 14-byte file header; its first field is its
// own size, which decides the layout.
Result<Header> read_header(Bytes bytes) {
    ByteReader reader(bytes, 14);
    const auto size = reader.u32le();
    if (!size) return failure("truncated header");
    Header header;
    // An OS/2 1.x header has unsigned 16-bit sizes and no compression, colour count or masks, so
    // those fields keep their defaults. Each read here is two bytes and a failed one does not move
    // the reader, so once one fails every later one fails too. A present `bits` therefore means
    // width and height were read.
    if (*size == 12) {
        const auto width = reader.u16le(), height = reader.u16le();
        reader.u16le();  // planes
        const auto bits = reader.u16le();
        if (!bits) return failure("truncated header");
        header.width = *width;
        header.height = *height;
        header.bits = *bits;
        header.core = true;
        header.end = reader.position();
        return header;
    }
    if (*size != 40 && *size != 52 && *size != 56 && *size != 64 && *size != 108 && *size != 124) {
        return failure("unsupported header size " + std::to_string(*size));
    }
    // For every accepted size, the fixed fields and masks read below fit in size - 4 bytes: 36 for
    // 40, 48 for 52, 52 for the larger ones. This one check therefore covers the unchecked
    // dereferences.
    if (!reader.has(*size - 4)) return failure("truncated header");
    const auto width = static_cast<std::int32_t>(*reader.u32le());
    const auto height = static_cast<std::int32_t>(*reader.u32le());
    reader.u16le();  // planes
    header.bits = *reader.u16le();
    header.compression = *reader.u32le();
    reader.take(12);  // data size, resolution
    header.colours_used = *reader.u32le();
    reader.u32le();  // important colours
    // An OS/2 2.x header holds other fields where later Windows headers hold the masks.
    const unsigned masks_in_header = *size == 64 ? 0 : *size >= 56 ? 4 : *size == 52 ? 3 : 0;
    for (unsigned i = 0; i < masks_in_header; ++i) header.masks[i] = *reader.u32le();
    // The palette or separate masks follow the whole declared header, whatever fields were
    // skipped.
    header.end = 14 + *size;
    if (header.compression == Bitfields || header.compression == AlphaBitfields) {
        // Only 40 and 64-byte headers reach the separate masks, three or four of them by method,
        // and `end` moves past them.
        if (masks_in_header == 0) {
            // A 40-byte header is followed by the masks.
            const unsigned count = header.compression == AlphaBitfields ? 4 : 3;
            ByteReader masks(bytes, header.end);
            for (unsigned i = 0; i < count; ++i) {
                const auto mask = masks.u32le();
                if (!mask) return failure("channel masks missing");
                header.masks[i] = *mask;
            }
            header.end = masks.position();
        }
    } else {
        // Outside the bitfield methods, masks from a larger header are dropped, so a raw 16-bit
        // file always takes the default masks in decode_bmp.
        header.masks = {};
    }
    // A negative height flips the row order. Negating in 64 bits keeps INT32_MIN from overflowing:
    // -2147483648 becomes 2147483648, which fits the unsigned height and is then refused by
    // check_size.
    if (width < 0) return failure("invalid width " + std::to_string(width));
    header.width = static_cast<std::uint32_t>(width);
    header.top_down = height < 0;
    header.height = static_cast<std::uint32_t>(height < 0 ? -std::int64_t{height} : height);
    return header;
}

// One channel of a masked pixel value, scaled to 0..255 rounding down.
class Channel {
public:
    // The mask's lowest set bit gives the shift and the shifted mask the largest value, so 0x7c00
    // gives shift 10 and max 31. As value & mask never exceeds mask, a shifted value never exceeds
    // max, which keeps lookups in the table.
    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask_ == 0) return;
        shift_ = static_cast<unsigned>(std::countr_zero(mask_));
        max_ = mask_ >> shift_;
        if (max_ <= 255) {
            // Level v maps to v * 255 / max rounded down: with max 31, 16 becomes 4080 / 31 = 131.
            for (std::uint32_t v = 0; v <= max_; ++v) levels_[v] = static_cast<std::uint8_t>(v * 255 / max_);
        }
    }
    // A zero mask yields 0 for every pixel. Maxima above 255 skip the table and divide directly,
    // in 64 bits because v * 255 can pass 32 bits.
    std::uint8_t operator()(std::uint32_t value) const {
        if (mask_ == 0) return 0;
        const std::uint32_t v = (value & mask_) >> shift_;
        return max_ <= 255 ? levels_[v] : static_cast<std::uint8_t>(std::uint64_t{v} * 255 / max_);
    }

private:
    std::uint32_t mask_;
    unsigned shift_ = 0;
    std::uint32_t max_ = 0;
    // Filled only when max is at most 255.
    std::array<std::uint8_t, 256> levels_{};
};

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The row of the image that stored row `y` becomes.
std::uint32_t image_row(const Header& header, std::uint32_t y) { return header.top_down ? y : header.height - 1 - y; }

// Decodes RLE8 or RLE4 codes as pairs of bytes: either a count with a palette index, or a zero
// followed by an escape. x and y count stored rows, which image_row maps to image rows.
Result<DecodedImage> decode_run_lengths(const Header& header, const Palette& palette, Bytes data) {
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgb8, header.width, header.height));
    auto out = image.samples<std::uint8_t>();
    // Pixels the codes pass over keep index 0.
    fill_pixels(out, palette[0].data(), 3);
    const bool four = header.compression == Rle4;
    const std::uint32_t width = header.width;
    std::uint32_t x = 0, y = 0;
    // Pixels past the row's end are dropped but still advance x. y is below the height at every
    // call, because the loop condition is rechecked after each change to y.
    auto put = [&](std::uint32_t index) {
        if (x < width) {
            std::memcpy(out.data() + (std::size_t{image_row(header, y)} * width + x) * 3, palette[index].data(), 3);
        }
        ++x;
    };
    std::size_t at = 0;
    while (y < header.height) {
        // `at` only advances after a check like this one, so it never passes data.size() and the
        // subtraction cannot wrap.
        if (data.size() - at < 2) return failure("pixel data ends early");
        const std::uint32_t count = data[at], value = data[at + 1];
        at += 2;
        // An encoded run, where RLE4 alternates the high and low nibble: count 5 with 0x12 gives
        // indices 1, 2, 1, 2, 1.
        if (count > 0) {
            for (std::uint32_t i = 0; i < count && x < width; ++i) {
                put(four ? (i % 2 ? value & 15 : value >> 4) : value);
            }
            continue;
        }
        // Escape 0 ends the line and escape 1 ends the bitmap, leaving any later rows at index 0.
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (data.size() - at < 2) return failure("pixel data ends early");
            x = std::min(x + data[at], width);
            y += data[at + 1];
            at += 2;
        } else {
            const std::size_t length = four ? (value + 1) / 2 : value;
            const std::size_t padded = length + length % 2;
            if (data.size() - at < padded) return failure("pixel data ends early");
            for (std::uint32_t i = 0; i < value && x < width; ++i) {
                put(four ? (i % 2 ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
            }
            at += padded;
        }
    }
    return image;
}

// Uncompressed 1, 4 or 8-bit indices; the caller has checked that height rows of `stride` bytes
// are present. The palette starts zeroed, so indices the file's table did not fill map to black.
Result<DecodedImage> decode_palette_rows(const Header& header, const Palette& palette, const std::uint8_t* rows,
                                         std::size_t stride) {
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgb8, header.width, header.height));
    auto out = image.samples<std::uint8_t>();
    const unsigned bits = header.bits, per_byte = 8 / bits, mask = (1u << bits) - 1;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* src = rows + y * stride;
        std::uint8_t* dst = out.data() + std::size_t{image_row(header, y)} * header.width * 3;
        if (bits == 8) {
            for (std::uint32_t x = 0; x < header.width; ++x, dst += 3) std::memcpy(dst, palette[src[x]].data(), 3);
            continue;
        }
        for (std::uint32_t x = 0; x < header.width; ++x, dst += 3) {
            // Pixels are packed from the most significant bits: at 4 bits, x = 3 gives shift 0,
            // the low nibble of byte 1; at 1 bit, x = 0 gives shift 7.
            const unsigned shift = (per_byte - 1 - x % per_byte) * bits;
            std::memcpy(dst, palette[(unsigned{src[x / per_byte]} >> shift) & mask].data(), 3);
        }
    }
    return image;
}

// 24 or 32-bit pixels stored blue, green, red; `step` skips the fourth byte of 32-bit pixels.
Result<DecodedImage> decode_bgr_rows(const Header& header, const std::uint8_t* rows, std::size_t stride) {
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgb8, header.width, header.height));
    auto out = image.samples<std::uint8_t>();
    const std::size_t step = header.bits / 8;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* src = rows + y * stride;
        std::uint8_t* dst = out.data() + std::size_t{image_row(header, y)} * header.width * 3;
        for (std::uint32_t x = 0; x < header.width; ++x, src += step, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return image;
}

// 16 or 32-bit pixels are read little-endian and split by the four masks. A non-zero alpha mask
// makes the result Rgba8; otherwise it is Rgb8 and the alpha mask is not used.
Result<DecodedImage> decode_masked_rows(const Header& header, std::array<std::uint32_t, 4> masks,
                                        const std::uint8_t* rows, std::size_t stride) {
    const bool alpha = masks[3] != 0;
    const Channel channels[4] = {Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])};
    const unsigned count = alpha ? 4 : 3;
    TARNWICK_TRY(DecodedImage image,
                 DecodedImage::allocate(alpha ? PixelFormat::Rgba8 : PixelFormat::Rgb8, header.width, header.height));
    auto out = image.samples<std::uint8_t>();
    const bool wide = header.bits == 32;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* src = rows + y * stride;
        std::uint8_t* dst = out.data() + std::size_t{image_row(header, y)} * header.width * count;
        for (std::uint32_t x = 0; x < header.width; ++x, dst += count) {
            const std::uint32_t value = wide ? std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 |
                                                   std::uint32_t(src[2]) << 16 | std::uint32_t(src[3]) << 24
                                             : std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8;
            src += wide ? 4 : 2;
            for (unsigned c = 0; c < count; ++c) dst[c] = channels[c](value);
        }
    }
    return image;
}

}  // namespace

// Checks the file header, reads the info header and refuses sizes and depth/compression pairs it
// cannot decode. It then reads the palette and hands the pixel data to one of the decoders above.
Result<DecodedImage> decode_bmp(Bytes bytes) {
    ByteReader file(bytes);
    const auto magic = file.u16le();
    file.take(8);  // file size, reserved
    const auto offset = file.u32le();
    // A failed read does not move the reader, so when `offset` was read `magic` was too. 'B' | 'M'
    // << 8 is the bytes B then M read little-endian.
    if (!offset || *magic != ('B' | 'M' << 8)) return failure("not a BMP file");
    TARNWICK_TRY(const Header header, read_header(bytes));
    TARNWICK_TRY_VOID(check_size("BMP", header.width, header.height));

    const unsigned bits = header.bits;
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    if (!indexed && bits != 16 && bits != 24 && bits != 32) {
        return failure("unsupported bit depth " + std::to_string(bits));
    }
    const std::uint32_t compression = header.compression;
    const bool masked = compression == Bitfields || compression == AlphaBitfields;
    // Raw works at every accepted depth, RLE8 only at 8 bits, RLE4 only at 4, and bitfields only
    // at 16 or 32.
    const bool supported = compression == Raw || (compression == Rle8 && bits == 8) ||
                           (compression == Rle4 && bits == 4) || (masked && (bits == 16 || bits == 32));
    if (!supported) {
        return failure("unsupported compression " + std::to_string(compression) + " for " + std::to_string(bits) +
                       " bits");
    }

    std::size_t position = header.end;
    Palette palette{};
    if (indexed) {
        // OS/2 1.x headers have no colour count, and a count of 0 or above 2^bits means the full
        // table. At 4 bits, 300 gives 16 entries and 5 gives 5, leaving indices 5 to 15 black.
        // Entries are blue, green, red, padded to 4 bytes outside OS/2 1.x.
        const std::uint32_t declared = header.core ? 0 : header.colours_used;
        const std::uint32_t count = declared == 0 || declared > (1u << bits) ? 1u << bits : declared;
        const std::size_t entry = header.core ? 3 : 4;
        ByteReader entries(bytes, position);
        const auto table = entries.take(std::size_t{count} * entry);
        if (!table) return failure("palette ends early");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* bgr = table->data() + i * entry;
            palette[i] = {bgr[2], bgr[1], bgr[0]};
        }
        position = entries.position();
    }
    // An offset of zero puts the pixels right after the palette, as Pillow reads it.
    if (*offset != 0) position = *offset;
    // A position equal to the size leaves empty data, which the run and row checks below then
    // refuse.
    if (position > bytes.size()) return failure("pixel data ends early");
    const Bytes data = bytes.subspan(position);

    if (compression == Rle8 || compression == Rle4) return decode_run_lengths(header, palette, data);
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12. Width is at
    // least 1, so stride is at least 4, and dividing instead of multiplying by the height cannot
    // overflow.
    const std::uint64_t stride = (std::uint64_t{header.width} * bits + 31) / 32 * 4;
    if (data.size() / stride < header.height) return failure("pixel data ends early");
    if (indexed) return decode_palette_rows(header, palette, data.data(), stride);
    // What remains is 16-bit pixels and 32-bit bitfield pixels.
    if (bits == 24 || (bits == 32 && !masked)) return decode_bgr_rows(header, data.data(), stride);
    std::array<std::uint32_t, 4> masks = header.masks;
    // Without usable masks, 16-bit pixels default to 5-5-5 and 32-bit ones to 8-8-8 with alpha in
    // the top byte, so a 32-bit bitfield file with zero colour masks decodes as Rgba8.
    if (!masked || (masks[0] == 0 && masks[1] == 0 && masks[2] == 0)) {
        masks = bits == 16 ? std::array<std::uint32_t, 4>{0x7c00, 0x03e0, 0x001f, 0}
                           : std::array<std::uint32_t, 4>{0xff0000, 0xff00, 0xff, 0xff000000};
    }
    return decode_masked_rows(header, masks, data.data(), stride);
}

}  // namespace tarnwick::image::codecs
