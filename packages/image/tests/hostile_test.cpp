// Hostile inputs: files that once killed or bloated the decoders (kept in tests/hostile), and
// headers that declare sizes no image may have. Each answer is an image or an error with a
// reason; sizes are refused from the header, before anything is decoded.

#include "fixtures.hpp"

#include <tarnwick/image/decode.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick::image;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hostile(const std::string& name) {
    const auto path = std::filesystem::path(TARNWICK_SOURCE_DIR) / "packages/image/tests/hostile" / name;
    Bytes bytes = fixtures::read(path);
    if (bytes.empty()) throw std::runtime_error("missing fixture " + path.string());
    return bytes;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void le16(Bytes& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(Bytes& out, std::uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}
void be32(Bytes& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

std::uint64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

// How far decoding raises this process's peak resident memory, in MiB: the peak is reset first
// (Linux's clear_refs), so earlier tests do not hide it.
std::uint64_t peak_growth_mib(const Bytes& bytes) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = peak_resident_kib();
    (void)load_from_memory(bytes);
    const std::uint64_t after = peak_resident_kib();
    return after > before ? (after - before) >> 10 : 0;
}

// A thread that never failed before shows whether a decoder can fail without a reason of its own,
// as one keeping its last reason per thread could.
tarnwick::Result<DecodedImage> decode_on_fresh_thread(const Bytes& bytes, std::optional<ImageFormat> format = {}) {
    std::optional<tarnwick::Result<DecodedImage>> result;
    std::thread([&] { result.emplace(format ? load_from_memory(bytes, *format) : load_from_memory(bytes)); }).join();
    return std::move(*result);
}

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
    be32(out, std::uint32_t(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// An 8-bit grey PNG; its rows (filter byte, then zeros) compressed when `rows` is set.
Bytes png(std::uint32_t width, std::uint32_t height, bool rows) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    Bytes data;
    if (rows) {
        const Bytes raw((std::size_t{width} + 1) * height, 0);
        uLongf size = compressBound(uLong(raw.size()));
        data.resize(size);
        compress2(data.data(), &size, raw.data(), uLong(raw.size()), 1);
        data.resize(size);
    }
    png_chunk(out, "IDAT", data);
    png_chunk(out, "IEND", {});
    return out;
}

// A GIF with a two-colour global table whose first frame is width x height, `left` pixels from the
// screen's left edge.
Bytes gif(std::uint32_t screen, std::uint32_t width, std::uint32_t height, std::optional<std::uint8_t> transparent = {},
          std::uint32_t left = 0) {
    Bytes out;
    append(out, "GIF89a");
    le16(out, screen);
    le16(out, screen);
    out.insert(out.end(), {0x80, 0, 0, 200, 100, 50, 1, 2, 3});
    if (transparent) out.insert(out.end(), {0x21, 0xf9, 4, 1, 0, 0, *transparent, 0});
    out.push_back(0x2c);
    le16(out, left);
    le16(out, 0);
    le16(out, width);
    le16(out, height);
    // Minimum code size 2; codes clear, 0, end of information: one pixel of colour 0.
    out.insert(out.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3b});
    return out;
}

Bytes bmp(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    append(out, "BM");
    le32(out, 54);
    le32(out, 0);
    le32(out, 54);
    for (std::uint32_t v : {40u, width, height}) le32(out, v);
    le16(out, 1);
    le16(out, 24);
    for (int i = 0; i < 6; ++i) le32(out, 0);
    return out;
}

Bytes tga(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(out, width);
    le16(out, height);
    out.insert(out.end(), {24, 0x20, 1, 2, 3});
    return out;
}

Bytes qoi(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    append(out, "qoif");
    be32(out, width);
    be32(out, height);
    out.insert(out.end(), {3, 0, 0xfe, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 1});
    return out;
}

Bytes farbfeld(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    append(out, "farbfeld");
    be32(out, width);
    be32(out, height);
    return out;
}

// An uncompressed 24-bit DDS header.
Bytes dds(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    append(out, "DDS ");
    for (std::uint32_t v : {124u, 0x1007u, height, width, 0u, 0u, 1u}) le32(out, v);
    out.insert(out.end(), 44, 0);
    for (std::uint32_t v : {32u, 0x40u, 0u, 24u, 0xff0000u, 0xff00u, 0xffu, 0u}) le32(out, v);
    for (std::uint32_t v : {0x1000u, 0u, 0u, 0u, 0u}) le32(out, v);
    return out;
}

// A lossless WebP header of the given size (14 bits a side).
Bytes webp(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    append(out, "RIFF");
    le32(out, 4 + 8 + 6);
    append(out, "WEBPVP8L");
    le32(out, 6);
    out.push_back(0x2f);
    le32(out, (width - 1) | (height - 1) << 14);
    out.push_back(0);
    return out;
}

Bytes ico_with(const Bytes& entry) {
    Bytes out;
    le16(out, 0);
    le16(out, 1);
    le16(out, 1);
    out.insert(out.end(), {0, 0, 0, 0});
    le16(out, 1);
    le16(out, 32);
    le32(out, std::uint32_t(entry.size()));
    le32(out, 22);
    out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

// The first fixture JPEG with its frame header claiming width x height.
Bytes jpeg(std::uint16_t width, std::uint16_t height) {
    Bytes bytes = fixtures::read(fixtures::dir() / "rgb.jpg");
    const std::uint8_t sof[] = {0xff, 0xc0};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(sof), std::end(sof)) - bytes.begin();
    if (std::size_t(at) + 9 > bytes.size()) throw std::runtime_error("rgb.jpg has no baseline frame header");
    bytes[at + 5] = std::uint8_t(height >> 8);
    bytes[at + 6] = std::uint8_t(height);
    bytes[at + 7] = std::uint8_t(width >> 8);
    bytes[at + 8] = std::uint8_t(width);
    return bytes;
}

}  // namespace

TEST(HostileImages, KeptInputsAreRefusedWithTheirReason) {
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"zero_width.pbm", "PNM: image has no pixels"},                               // divided by the width
        {"tuple_type_of_raw_bytes.pam", "PAM: unsupported tuple type \"ZG\\xDCx"},    // its raw bytes ended the text
        {"no_reason.png", "cannot decode PNG: PNG unsigned integer out of range"},    // once set no reason
        {"no_reason.jpg", "cannot decode JPEG: "},                                    // once set no reason
        {"progressive_undefined_huffman.jpg", "Huffman table 0x03 was not defined"},  // read unfilled tables
        {"huge_canvas.gif", "cannot decode GIF: no colour table"},  // allocated 939 MB for its canvas first
        {"huge.tga", "TGA: image of 62890x2055 pixels exceeds the limit of 67108864 pixels"},
        {"tall.tif", "TIFF: image of 23x16318224 pixels exceeds the limit of 67108864 pixels"},
        {"truncated_rle.hdr", "cannot decode Radiance HDR: pixel data ends early"},  // looped at the end for ever
        {"huge_tile_rgba16.tif", "TIFF: tile of 65536x65536 pixels exceeds the image limits"},  // threw bad_alloc
        {"huge_tile_grey.tif", "TIFF: tile of 32768x32768 pixels exceeds the image limits"},    // took 1 GiB
        // The library read the channels by their content and the rest as an attribute of 1.9 GB.
        {"attribute_longer_than_its_value.exr", "OpenEXR: attribute channels of the wrong size"},
        // A data window about 960 million pixels from the origin: the frame buffer's base was a
        // pointer far outside its buffer.
        {"far_data_window.exr", "OpenEXR: unexpected end of file"},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_on_fresh_thread(hostile(c.file));
        ASSERT_FALSE(decoded.ok()) << c.file;
        const std::string& message = decoded.error().message();
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.file << ": " << message;
        EXPECT_NE(message.back(), ' ') << c.file << " without a reason: " << message;
    }
}

TEST(HostileImages, SmallFilesCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator and shadow memory change resident sizes";
#endif
    // Each of these once took from 170 MB to 1 GB before it failed or decoded.
    for (const std::string file : {"huge_canvas.gif", "huge_canvas_small_frame.gif", "huge.tga", "tall.tif",
                                   "wide_without_data.exr", "huge_tile_grey.tif"}) {
        EXPECT_LT(peak_growth_mib(hostile(file)), 16u) << file;
    }
    // The measure sees a real allocation.
    EXPECT_GE(peak_growth_mib(png(8192, 4096, true)), 24u);
}

TEST(HostileImages, TallThinPngCostsItsPixels) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator and shadow memory change resident sizes";
#endif
    // 8 MB of pixels, one to a row: a pointer for every row once cost 64 MB more.
    const Bytes tall = png(1, 8u << 20, true);
    EXPECT_LT(peak_growth_mib(tall), 24u);
    const auto decoded = load_from_memory(tall);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->height(), 8u << 20);
}

TEST(HostileImages, GifIsItsFirstFrameOnItsScreenOfCheckedSize) {
    // The screen, grown to hold a frame reaching past it, is checked against the pixel limit before
    // it is allocated: a 10240 x 10240 screen once cost its whole size before its 1 x 1 frame was read.
    struct Refused {
        std::string what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Refused> refused = {
        {"screen over the limit", hostile("huge_canvas_small_frame.gif"),
         "GIF: image of 10240x10240 pixels exceeds the limit of 67108864 pixels"},
        {"frame past the edge of the largest screen", gif(8192, 1, 1, {}, 8192),
         "GIF: image of 8193x8192 pixels exceeds the limit of 67108864 pixels"},
        // A frame larger than its few bytes of data could ever fill is refused before allocation.
        {"frame the data cannot fill", gif(8000, 8000, 8000), "cannot decode GIF: pixel data ends early"},
    };
    for (const Refused& c : refused) {
        const auto decoded = load_from_memory(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message(), c.message) << c.what;
    }

    // A one-pixel frame on a 3 x 3 screen, moved one pixel right: the rest of the screen shows the
    // first colour, or the transparent one (its colour kept) when the frame has one.
    for (const std::optional<std::uint8_t> transparent :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{1}}) {
        const auto decoded = load_from_memory(gif(3, 1, 1, transparent, 1));
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_EQ(decoded->format(), PixelFormat::Rgba8);
        ASSERT_EQ(decoded->width(), 3u);
        ASSERT_EQ(decoded->height(), 3u);
        const Rgba8 frame{200, 100, 50, 255}, rest = transparent ? Rgba8{1, 2, 3, 0} : frame;
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 3; ++x) {
                EXPECT_EQ(decoded->pixel_rgba8(x, y), x == 1 && y == 0 ? frame : rest) << x << "," << y;
            }
        }
    }
}

TEST(HostileImages, BmpLayoutsAreReadWithinTheirBoundsOrRefusedWithAReason) {
    // A 2 x 2 file: the file header, an info header of `header_size` bytes giving `bits` and
    // `compression` (the rest zero), then `rest` (palette, masks, pixels); pixels start right after
    // the headers.
    auto file = [](std::uint32_t header_size, std::uint16_t bits, std::uint32_t compression, const Bytes& rest) {
        Bytes out;
        append(out, "BM");
        le32(out, 0);
        le32(out, 0);
        le32(out, 0);
        for (std::uint32_t v : {header_size, 2u, 2u}) le32(out, v);
        le16(out, 1);
        le16(out, bits);
        le32(out, compression);
        out.resize(14 + std::max<std::uint32_t>(header_size, 20), 0);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const Bytes two_colours = {0, 0, 0, 0, 10, 20, 30, 0};
    auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes header_cut = file(40, 24, 0, {});
    struct Refused {
        std::string what;
        Bytes bytes;
        std::string reason;
    };
    const std::vector<Refused> refused = {
        {"header cut", Bytes(header_cut.begin(), header_cut.begin() + 30), "truncated header"},
        {"unknown header size", file(20, 24, 0, {}), "unsupported header size 20"},
        {"two bits a pixel", file(40, 2, 0, Bytes(32, 0)), "unsupported bit depth 2"},
        {"JPEG inside", file(40, 24, 4, Bytes(16, 0)), "unsupported compression 4 for 24 bits"},
        {"run lengths of the wrong depth", file(40, 4, 1, Bytes(80, 0)), "unsupported compression 1 for 4 bits"},
        {"masks missing", file(40, 16, 3, {0xff, 0, 0, 0}), "channel masks missing"},
        {"palette cut", file(40, 1, 0, {1, 2, 3, 4, 5}), "palette ends early"},
        {"rows cut", file(40, 1, 0, with(two_colours, {0, 0, 0, 0, 0, 0, 0})), "pixel data ends early"},
        {"runs without an end", file(40, 8, 1, with(Bytes(1024, 0), {2, 1, 0, 0})), "pixel data ends early"},
        {"absolute stretch cut", file(40, 8, 1, with(Bytes(1024, 0), {0, 4, 1, 1})), "pixel data ends early"},
    };
    for (const Refused& c : refused) {
        const auto decoded = load_from_memory(c.bytes, ImageFormat::Bmp);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message(), "cannot decode BMP: " + c.reason) << c.what;
    }

    // Runs past the end of a row, stretches past it and moves past the image are cut off there.
    Bytes codes = with(two_colours, Bytes(1016, 0));
    codes = with(codes, {9, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 2, 200, 200, 1, 1, 0, 1});
    const auto clipped = load_from_memory(file(40, 8, 1, codes), ImageFormat::Bmp);
    ASSERT_TRUE(clipped.ok()) << clipped.error().message();
    const Rgba8 index0{0, 0, 0, 255}, index1{30, 20, 10, 255};
    EXPECT_EQ(clipped->pixel_rgba8(0, 1), index1);  // the bottom row, stored first
    EXPECT_EQ(clipped->pixel_rgba8(1, 1), index1);
    EXPECT_EQ(clipped->pixel_rgba8(0, 0), index1);
    EXPECT_EQ(clipped->pixel_rgba8(1, 0), index0);
}

TEST(HostileImages, TgaLayoutsAreReadWithinTheirBoundsOrRefusedWithAReason) {
    // A 2 x 2 file of `type` and `depth`, with an identification field of `id` bytes and a colour
    // map of `entries` entries of `entry_bits`, then `rest`.
    auto file = [](std::uint8_t type, std::uint8_t depth, const Bytes& rest, std::uint8_t id = 0,
                   std::uint16_t entries = 0, std::uint8_t entry_bits = 0) {
        Bytes out = {id, std::uint8_t(entries ? 1 : 0), type, 0, 0};
        le16(out, entries);
        out.push_back(entry_bits);
        out.insert(out.end(), {0, 0, 0, 0, 2, 0, 2, 0, depth, 0});
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    struct Refused {
        std::string what;
        Bytes bytes;
        std::string reason;
    };
    const std::vector<Refused> refused = {
        {"header cut", Bytes(17, 0), "truncated header"},
        {"Huffman coded", file(32, 8, Bytes(16, 0)), "unsupported image type 32"},
        {"no image", file(8, 8, Bytes(16, 0)), "unsupported image type 8"},
        {"8-bit true colour", file(2, 8, Bytes(16, 0)), "unsupported depth 8 for image type 2"},
        {"indices without a map", file(1, 8, Bytes(16, 0)), "colour map missing"},
        {"map of 8-bit entries", file(1, 8, Bytes(16, 0), 0, 2, 8), "unsupported colour map entry size 8"},
        {"identification cut", file(3, 8, Bytes(4, 0), 200), "truncated header"},
        {"map cut", file(1, 8, Bytes(10, 0), 0, 4, 24), "colour map ends early"},
        {"rows cut", file(3, 8, Bytes(3, 0)), "pixel data ends early"},
        {"runs cut", file(11, 8, {0x82, 7}), "pixel data ends early"},
        {"raw packet cut", file(11, 8, {0x03, 1, 2}), "pixel data ends early"},
    };
    for (const Refused& c : refused) {
        const auto decoded = load_from_memory(c.bytes, ImageFormat::Tga);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message(), "cannot decode TGA: " + c.reason) << c.what;
    }
    // A map of one entry (blue, green, red), one pixel of it, then a run of an index outside the map,
    // which is black, going on into the next row; rows are stored bottom-up.
    const auto decoded = load_from_memory(file(9, 8, {3, 2, 1, 0x80, 0, 0x82, 5}, 0, 1, 24), ImageFormat::Tga);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->pixel_rgba8(0, 1), (Rgba8{1, 2, 3, 255}));
    for (const auto& [x, y] : {std::pair{1u, 1u}, std::pair{0u, 0u}, std::pair{1u, 0u}}) {
        EXPECT_EQ(decoded->pixel_rgba8(x, y), (Rgba8{0, 0, 0, 255})) << x << "," << y;
    }
}

TEST(HostileImages, PnmSamplesAboveTheMaximumValueAreRefused) {
    struct Case {
        std::string what;
        Bytes bytes;
        std::string message;
    };
    Bytes byte_samples = text("P5 3 1 15\n"), wide_samples = text("P5 1 1 1000\n");
    byte_samples.insert(byte_samples.end(), {3, 16, 15});
    wide_samples.insert(wide_samples.end(), {0x03, 0xe9});
    const std::vector<Case> cases = {
        {"bytes", byte_samples, "PNM: sample 16 exceeds the maximum value 15"},
        {"two bytes", wide_samples, "PNM: sample 1001 exceeds the maximum value 1000"},
        {"text", text("P2 1 1 7\n8\n"), "PNM: sample 8 exceeds the maximum value 7"},
    };
    for (const Case& c : cases) {
        const auto decoded = load_from_memory(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message(), c.message) << c.what;
    }
}

TEST(HostileImages, SizesAboveThePixelLimitAreRefusedFromTheHeader) {
    // 8193 x 8192 is one row over the limit of 8192 x 8192 pixels.
    constexpr std::uint32_t w = 8193, h = 8192;
    static_assert(std::uint64_t{w - 1} * h == max_image_pixels);
    const std::string over = "8193x8192", vast = "4294967295x4294967295";
    struct Case {
        std::string format;
        Bytes bytes;
        std::string size;
    };
    const std::vector<Case> cases = {
        {"PNG", png(w, h, false), over},
        {"JPEG", jpeg(w, h), over},
        {"GIF", gif(w, w, h), over},
        {"BMP", bmp(w, h), over},
        {"TGA", tga(w, h), over},
        {"Radiance HDR", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8193\n"), over},
        {"PNM", text("P5 8193 8192 255\n"), over},
        {"PAM", text("P7\nWIDTH 8193\nHEIGHT 8192\nDEPTH 1\nMAXVAL 255\nENDHDR\n"), over},
        {"QOI", qoi(w, h), over},
        {"farbfeld", farbfeld(w, h), over},
        {"DDS", dds(w, h), over},
        {"WebP", webp(w, h), over},
        {"PNG", ico_with(png(w, h, false)), over},  // an icon's PNG entry
        {"PNM", text("P4 4294967295 4294967295\n"), vast},
        {"farbfeld", farbfeld(0xffffffffu, 0xffffffffu), vast},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_on_fresh_thread(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.format;
        EXPECT_EQ(decoded.error().message(),
                  c.format + ": image of " + c.size + " pixels exceeds the limit of 67108864 pixels");
    }
}

TEST(HostileImages, EmptySizesAreRefusedWithAReason) {
    struct Case {
        std::string what;
        Bytes bytes;
        ImageFormat format;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"PBM 0x1", text("P4\n0 1\n"), ImageFormat::Pnm, "PNM: image has no pixels"},
        {"PBM text 3x0", text("P1 3 0\n"), ImageFormat::Pnm, "PNM: image has no pixels"},
        {"PGM 0x5", text("P5 0 5 255\n"), ImageFormat::Pnm, "PNM: image has no pixels"},
        {"PAM 0x2", text("P7\nWIDTH 0\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n"), ImageFormat::Pnm,
         "PAM: image has no pixels"},
        {"QOI 0x4", qoi(0, 4), ImageFormat::Qoi, "QOI: image has no pixels"},
        {"farbfeld 0x5", farbfeld(0, 5), ImageFormat::Farbfeld, "farbfeld: image has no pixels"},
        {"farbfeld 5x0", farbfeld(5, 0), ImageFormat::Farbfeld, "farbfeld: image has no pixels"},
        {"DDS 0x4", dds(0, 4), ImageFormat::Dds, "DDS: image has no pixels"},
        {"GIF frame 0x0", gif(4, 0, 0), ImageFormat::Gif, "GIF: image has no pixels"},
        {"PNG 0x3", png(0, 3, true), ImageFormat::Png, "cannot decode PNG: "},
        {"TGA 0x5", tga(0, 5), ImageFormat::Tga, "TGA: image has no pixels"},
        {"BMP 0x5", bmp(0, 5), ImageFormat::Bmp, "BMP"},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_on_fresh_thread(c.bytes, c.format);
        ASSERT_FALSE(decoded.ok()) << c.what;
        const std::string& message = decoded.error().message();
        EXPECT_EQ(message.rfind(c.reason, 0), 0u) << c.what << ": " << message;
        EXPECT_GT(message.size(), std::string("cannot decode TGA: ").size()) << c.what << ": " << message;
    }
}

TEST(HostileImages, SizesUpToTheLimitStillDecode) {
    // The vision encoder's own budget, 4096 x 4096, as a PNG.
    const auto budget = load_from_memory(png(4096, 4096, true));
    ASSERT_TRUE(budget.ok()) << budget.error().message();
    EXPECT_EQ(budget->width(), 4096u);
    EXPECT_EQ(budget->height(), 4096u);
    // Exactly the limit.
    Bytes pgm = text("P5 8192 8192 255\n");
    pgm.resize(pgm.size() + max_image_pixels, 7);
    const auto limit = load_from_memory(pgm);
    ASSERT_TRUE(limit.ok()) << limit.error().message();
    EXPECT_EQ(std::uint64_t{limit->width()} * limit->height(), max_image_pixels);
    EXPECT_EQ(limit->pixel_rgba8(8191, 8191), (Rgba8{7, 7, 7, 255}));
}

TEST(HostileImages, HeadersTheDataCannotFillAreRefusedBeforeDecoding) {
    // These few bytes each declare 8000 x 8000 pixels.
    struct Case {
        std::string format;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"TGA", tga(8000, 8000)},
        {"BMP", bmp(8000, 8000)},
        {"Radiance HDR", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n")},
    };
    for (const Case& c : cases) {
        const auto decoded = load_from_memory(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.format;
        EXPECT_EQ(decoded.error().message(), "cannot decode " + c.format + ": pixel data ends early");
    }
}

TEST(HostileImages, RadianceScanLinesThatBreakTheirCodingAreRefused) {
    // One scan line of 8 pixels: the mark of a coded line, then what follows it.
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
    auto line = [&](std::initializer_list<std::uint8_t> data) {
        Bytes bytes = text(header);
        bytes.insert(bytes.end(), data);
        return bytes;
    };
    const std::vector<std::uint8_t> rest = {0x88, 1, 0x88, 2, 0x88, 136};  // green, blue, exponent: runs
    auto with_rest = [&](std::initializer_list<std::uint8_t> red) {
        Bytes bytes = line(red);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    };
    struct Case {
        std::string what;
        Bytes bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a count of zero", with_rest({2, 2, 0, 8, 0, 0x88, 0}), "invalid run length"},
        {"a run of zero", with_rest({2, 2, 0, 8, 0x80, 5, 0x88, 0}), "invalid run length"},
        {"a run past the line", with_rest({2, 2, 0, 8, 0x89, 5}), "invalid run length"},
        {"a literal past the line", with_rest({2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "invalid run length"},
        {"a line of another width", with_rest({2, 2, 0, 9, 0x88, 5}), "scan line length does not match the width"},
        {"a run without its value", line({2, 2, 0, 8, 0x88}), "pixel data ends early"},
        {"a literal cut short", line({2, 2, 0, 8, 8, 1, 2, 3}), "pixel data ends early"},
        {"a channel missing", line({2, 2, 0, 8, 0x88, 5, 0x88, 1, 0x88, 2}), "pixel data ends early"},
        {"a flat line cut short", line({1, 2, 3, 4, 5, 6, 7, 8}), "pixel data ends early"},
        {"no resolution", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"), "resolution missing"},
        {"another orientation", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 8\n"), "unsupported orientation"},
        {"another format", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 8\n"), "unsupported format"},
    };
    for (const Case& c : cases) {
        const auto decoded = load_from_memory(c.bytes, ImageFormat::Hdr);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message(), "cannot decode Radiance HDR: " + c.reason) << c.what;
    }
    // The same line coded soundly decodes.
    const auto sound = load_from_memory(with_rest({2, 2, 0, 8, 0x88, 5}), ImageFormat::Hdr);
    ASSERT_TRUE(sound.ok()) << sound.error().message();
    const auto last = sound->samples<float>().subspan(21);
    EXPECT_EQ(std::vector<float>(last.begin(), last.end()), (std::vector<float>{5, 1, 2}));
}

TEST(HostileImages, OpenExrHeadersAreRefusedBeforeTheLibraryAllocatesForThem) {
    // A 4 x 3 file, compressed in chunks of 32 scan lines, with its data window widened.
    const auto small =
        fixtures::read(std::filesystem::path(TARNWICK_SOURCE_DIR) / "packages/image/fuzz/seeds/small.exr");
    ASSERT_TRUE(load_from_memory(small).ok());
    const std::string key("dataWindow\0box2i\0", 17);
    const auto at = std::search(small.begin(), small.end(), key.begin(), key.end());
    ASSERT_NE(at, small.end());
    const std::size_t max_x = std::size_t(at - small.begin()) + key.size() + 4 + 8;
    struct Case {
        std::uint32_t max_x, max_y;
        std::string reason;
    };
    const Case cases[] = {
        // 4000 x 4000 without the table of its chunk offsets: 192 MB for a few hundred bytes.
        {3999, 3999, "OpenEXR: chunk offsets end early"},
        // Two lines of 7,209,728 pixels: the library's buffers for one chunk of 32 lines took 1.8 GB.
        {7209727, 1, "OpenEXR: a chunk of 230711296 pixels exceeds the image limits"},
    };
    for (const Case& c : cases) {
        auto bytes = small;
        for (const auto& [field, value] : {std::pair{max_x, c.max_x}, std::pair{max_x + 4, c.max_y}}) {
            for (std::size_t i = 0; i < 4; ++i) bytes[field + i] = std::uint8_t(value >> (8 * i));
        }
        const auto refused = load_from_memory(bytes);
        ASSERT_FALSE(refused.ok()) << c.reason;
        EXPECT_EQ(refused.error().message(), c.reason);
    }
}
