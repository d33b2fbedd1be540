/*
 * Decodes DirectDraw Surface files, where a 124-byte header, optionally followed by a 20-byte
 * extended header, selects either colour compressed in 4x4 blocks or uncompressed pixels described
 * by bit masks. decode_dds reads and checks the headers and picks a Layout. decode_blocks or
 * decode_masked then decodes one width x height image from the bytes right after the headers, and
 * bytes beyond it are not read. Block layouts build each block's 16 texels as RGBA and clip them
 * to the image; masked pixels are read little-endian and scaled per channel.
 */
#include "byte_reader.hpp"
#include "codecs.hpp"

#include <bit>
#include <cstring>
#include <string>

namespace tarnwick::image::codecs {
namespace {

enum class Layout { Bc1, Bc2, Bc3, Masked };

// Packs four characters little-endian, the order u32le reads them, so a code read from the file
// compares directly.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Bits per pixel and the four channel masks; with `luminance` the red mask holds the grey value.
struct Masks {
    unsigned bits = 0;
    std::uint32_t r = 0, g = 0, b = 0, a = 0;
    bool luminance = false;
};

// Widens the 5-6-5 channels by repeating their top bits, so red 31 gives 255 and red 16 gives 128
// | 4 = 132.
void expand_565(std::uint16_t c, std::uint8_t* rgb) {
    const unsigned r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = std::uint8_t(r << 3 | r >> 2);
    rgb[1] = std::uint8_t(g << 2 | g >> 4);
    rgb[2] = std::uint8_t(b << 3 | b >> 2);
}

// Decodes one 4x4 colour block into 16 RGBA texels.
void colour_block(const std::uint8_t* block, bool allow_transparent, std::uint8_t (*texels)[4]) {
    const std::uint16_t c0 = std::uint16_t(block[0] | block[1] << 8), c1 = std::uint16_t(block[2] | block[3] << 8);
    std::uint8_t palette[4][4] = {};
    expand_565(c0, palette[0]);
    expand_565(c1, palette[1]);
    palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
    // Four-colour mode blends two thirds and one third, so endpoints 255 and 0 give 170 and 85.
    // Three-colour mode, used only when allowed and c0 <= c1, gives the midpoint (128 here) and
    // transparent black.
    for (int k = 0; k < 3; ++k) {
        if (c0 > c1 || !allow_transparent) {
            palette[2][k] = std::uint8_t((2 * palette[0][k] + palette[1][k] + 1) / 3);
            palette[3][k] = std::uint8_t((palette[0][k] + 2 * palette[1][k] + 1) / 3);
        } else {
            palette[2][k] = std::uint8_t((palette[0][k] + palette[1][k] + 1) / 2);
            palette[3][k] = 0;
        }
    }
    if (c0 <= c1 && allow_transparent) palette[3][3] = 0;
    const std::uint32_t indices = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 |
                                  std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
    // Two bits per texel, lowest first; texel i lies at column i % 4 and row i / 4 of the block.
    for (int i = 0; i < 16; ++i) std::memcpy(texels[i], palette[(indices >> (2 * i)) & 3], 4);
}

// Four bits of alpha per texel, low nibble first; multiplying by 17 maps 15 to 255.
void alpha_block_explicit(const std::uint8_t* block, std::uint8_t (*texels)[4]) {
    for (int i = 0; i < 16; ++i) {
        const unsigned a = (block[i / 2] >> (4 * (i % 2))) & 15;
        texels[i][3] = std::uint8_t(a * 17);
    }
}

// With a0 > a1 six values are blended between the endpoints, so 255 and 0 give (6 * 255 + 3) / 7 =
// 219 next. Otherwise four are blended and the last two are 0 and 255. Each texel picks one value
// by a 3-bit index from the 48 bits after the endpoints.
void alpha_block_interpolated(const std::uint8_t* block, std::uint8_t (*texels)[4]) {
    const unsigned a0 = block[0], a1 = block[1];
    unsigned palette[8] = {a0, a1};
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
        for (unsigned i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    std::uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= std::uint64_t(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) texels[i][3] = std::uint8_t(palette[(bits >> (3 * i)) & 7]);
}

// Blocks cover the size rounded up to multiples of 4, so width 5 needs 2 blocks per row.
// check_size already made bw non-zero, and dividing the data size avoids multiplying the block
// counts.
Result<DecodedImage> decode_blocks(Layout layout, std::uint32_t w, std::uint32_t h, Bytes data) {
    const std::size_t block_size = layout == Layout::Bc1 ? 8 : 16;
    const std::size_t bw = (std::size_t{w} + 3) / 4, bh = (std::size_t{h} + 3) / 4;
    if (data.size() / block_size / bw < bh) return Error("DDS: pixel data ends early");
    const PixelFormat format = layout == Layout::Bc1 ? PixelFormat::Rgb8 : PixelFormat::Rgba8;
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(format, w, h));
    auto out = image.samples<std::uint8_t>();
    const unsigned channels = image.channels();
    const std::uint8_t* block = data.data();
    std::uint8_t texels[16][4];
    for (std::size_t by = 0; by < bh; ++by) {
        for (std::size_t bx = 0; bx < bw; ++bx, block += block_size) {
            if (layout == Layout::Bc1) {
                colour_block(block, true, texels);
            } else {
                // In the 16-byte layouts the first 8 bytes hold alpha and the colour block
                // follows; its colours always use four-colour mode.
                colour_block(block + 8, false, texels);
                if (layout == Layout::Bc2) alpha_block_explicit(block, texels);
                else alpha_block_interpolated(block, texels);
            }
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Texels of the last block row or column that fall outside the image are dropped.
                // Only `channels` bytes are copied, so Bc1's alpha byte is not kept.
                if (x < w && y < h) std::memcpy(out.data() + (y * w + x) * channels, texels[i], channels);
            }
        }
    }
    return image;
}

// Scales a masked value to out_bits, rounding to nearest: a 5-bit value 16 gives (16 * 255 + 15) /
// 31 = 132. A zero mask gives 0.
std::uint32_t scale_channel(std::uint32_t value, std::uint32_t mask, unsigned out_bits) {
    if (mask == 0) return 0;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    const std::uint64_t max = mask >> shift;
    const std::uint64_t full = (1ull << out_bits) - 1;
    return static_cast<std::uint32_t>((std::uint64_t((value & mask) >> shift) * full + max / 2) / max);
}

Result<DecodedImage> decode_masked(const Masks& m, std::uint32_t w, std::uint32_t h, Bytes data) {
    if (m.bits != 8 && m.bits != 16 && m.bits != 24 && m.bits != 32) {
        return Error("DDS: unsupported bit count " + std::to_string(m.bits));
    }
    const bool alpha = m.a != 0;
    // A 16-bit grey mask of 0xffff without alpha keeps the samples unscaled as L16. Other grey
    // pixels become L8 or La8, and colour ones Rgb8 or Rgba8, depending on whether an alpha mask
    // is set.
    const bool wide = m.luminance && !alpha && m.bits == 16 && m.r == 0xffff;
    const PixelFormat format = m.luminance ? (wide    ? PixelFormat::L16
                                              : alpha ? PixelFormat::La8
                                                      : PixelFormat::L8)
                                           : (alpha ? PixelFormat::Rgba8 : PixelFormat::Rgb8);
    const std::size_t size = m.bits / 8;
    // size and w are both at least 1, so the divisions cannot fault, and checking by division
    // avoids overflowing a product.
    if (data.size() / size / w < h) return Error("DDS: pixel data ends early");
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(format, w, h));
    const std::size_t count = std::size_t{w} * h;
    const std::uint8_t* p = data.data();
    const unsigned channels = image.channels();
    for (std::size_t i = 0; i < count; ++i, p += size) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < size; ++k) v |= std::uint32_t(p[k]) << (8 * k);
        if (wide) {
            image.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(v);
            continue;
        }
        std::uint8_t* px = image.samples<std::uint8_t>().data() + i * channels;
        const std::uint32_t values[4] = {m.r, m.g, m.b, m.a};
        if (m.luminance) {
            px[0] = std::uint8_t(scale_channel(v, m.r, 8));
            if (alpha) px[1] = std::uint8_t(scale_channel(v, m.a, 8));
        } else {
            // For colour, channel c takes mask c, so with three channels the alpha mask is not
            // used.
            for (unsigned c = 0; c < channels; ++c) px[c] = std::uint8_t(scale_channel(v, values[c], 8));
        }
    }
    return image;
}

}  // namespace

Result<DecodedImage> decode_dds(Bytes bytes) {
    constexpr std::uint32_t fourcc_flag = 0x4, rgb_flag = 0x40, alpha_flag = 0x1, luminance_flag = 0x20000;
    ByteReader r(bytes);
    // A missing value compares unequal, so a file shorter than four bytes gets this error.
    if (r.u32le() != fourcc("DDS ")) return Error("DDS: missing signature");
    const auto header_size = r.u32le();
    r.take(4);  // flags
    const auto height = r.u32le(), width = r.u32le();
    r.take(4 + 4 + 4 + 44);  // pitch, depth, mip count, reserved
    const auto format_size = r.u32le(), flags = r.u32le(), code = r.u32le();
    Masks m;
    const auto bits = r.u32le(), rm = r.u32le(), gm = r.u32le(), bm = r.u32le(), am = r.u32le();
    // A failed read leaves the position unchanged, so any earlier failed read would have made `am`
    // fail too. Once `am` and the trailing 20 bytes are present, every value read above holds one.
    if (!am || !r.take(20)) return Error("DDS: truncated header");
    if (*header_size != 124 || *format_size != 32) return Error("DDS: invalid header size");
    TARNWICK_TRY_VOID(check_size("DDS", *width, *height));
    std::optional<Layout> layout;
    if (*flags & fourcc_flag) {
        std::uint32_t chosen = *code;
        // The extended header holds a format code, a dimension, then 12 bytes not used here. The
        // listed codes pick a block layout or a fixed 32-bit mask set, and any other code is
        // refused.
        if (chosen == fourcc("DX10")) {
            const auto dxgi = r.u32le(), dimension = r.u32le();
            if (!r.take(12) || !dimension) return Error("DDS: truncated extended header");
            if (*dimension != 3) return Error("DDS: only 2D textures are supported");
            switch (*dxgi) {
                case 71:
                case 72: layout = Layout::Bc1; break;
                case 74:
                case 75: layout = Layout::Bc2; break;
                case 77:
                case 78: layout = Layout::Bc3; break;
                case 28:
                // Bytes in memory are ordered red, green, blue, alpha here; the two sets below are
                // blue, green, red, with and without alpha.
                case 29: m = {32, 0xff, 0xff00, 0xff0000, 0xff000000u}; break;
                case 87:
                case 91: m = {32, 0xff0000, 0xff00, 0xff, 0xff000000u}; break;
                case 88:
                case 93: m = {32, 0xff0000, 0xff00, 0xff, 0}; break;
                default: return Error("DDS: unsupported DXGI format " + std::to_string(*dxgi));
            }
            if (!layout) layout = Layout::Masked;
        } else if (chosen == fourcc("DXT1")) {
            layout = Layout::Bc1;
        } else if (chosen == fourcc("DXT2") || chosen == fourcc("DXT3")) {
            layout = Layout::Bc2;
        } else if (chosen == fourcc("DXT4") || chosen == fourcc("DXT5")) {
            layout = Layout::Bc3;
        } else {
            return Error("DDS: unsupported compression");
        }
    } else if (*flags & (rgb_flag | luminance_flag)) {
        m = {*bits, *rm, *gm, *bm, (*flags & alpha_flag) ? *am : 0u, (*flags & luminance_flag) != 0};
        layout = Layout::Masked;
    } else {
        return Error("DDS: unsupported pixel format");
    }
    // Pixel data starts after the headers, including the extended one when it was read.
    const Bytes data = bytes.subspan(r.position());
    if (*layout == Layout::Masked) return decode_masked(m, *width, *height, data);
    return decode_blocks(*layout, *width, *height, data);
}

}  // namespace tarnwick::image::codecs
