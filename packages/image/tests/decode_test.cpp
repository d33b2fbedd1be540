/*
 * Tests decoding end to end with GoogleTest against fixture files listed in a manifest, comparing
 * decoded samples with stored expected samples within a per-file tolerance. Further cases feed cut
 * and corrupted bytes, files with misleading or missing extensions, FIFOs and devices, and
 * unrecognised text. They also check headers that declare huge sizes, OpenEXR files written on the
 * spot through its library, and a JPEG whose code counts are inflated. Temporary files go under
 * per-process names in the system temp directory, and the tests that create them remove them at
 * the end.
 */
#include "fixtures.hpp"

#include <tarnwick/image/decode.hpp>

#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

using namespace tarnwick::image;

namespace {

// One manifest row. tolerance is the largest allowed absolute difference for any single sample.
struct Fixture {
    std::string file;
    PixelFormat format;
    std::uint32_t width, height;
    double tolerance;
};

// Every line needs at least five space-separated fields: file, format name, width, height and
// tolerance. at() throws on fewer fields, and stoul or stod throw on non-numeric text.
std::vector<Fixture> manifest() {
    std::vector<Fixture> out;
    for (const auto& f : fixtures::lines("manifest.txt")) {
        out.push_back({f.at(0), fixtures::parse_format(f.at(1)), std::uint32_t(std::stoul(f.at(2))),
                       std::uint32_t(std::stoul(f.at(3))), std::stod(f.at(4))});
    }
    return out;
}

void expect_pixels(const tarnwick::Result<DecodedImage>& decoded, const Fixture& f, const char* how) {
    SCOPED_TRACE(f.file + " " + how);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    // Formats are compared as names so that a failure prints readable text.
    EXPECT_EQ(to_string(decoded->format()), to_string(f.format));
    ASSERT_EQ(decoded->width(), f.width);
    ASSERT_EQ(decoded->height(), f.height);
    const auto got = fixtures::samples(*decoded);
    const auto want = fixtures::expected_samples(fixtures::read(fixtures::dir() / (f.file + ".expect")), f.format);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double d = std::fabs(got[i] - want[i]);
        // Written as !(d <= worst) so that a NaN difference is also recorded and then fails
        // EXPECT_LE. Ties keep the earliest index.
        if (!(d <= worst)) {
            worst = d;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, f.tolerance) << "sample " << worst_at << ": got " << got[worst_at] << ", want " << want[worst_at];
}

}  // namespace

TEST(Decode, EveryFixtureByExtensionAndByContent) {
    const auto all = manifest();
    // The lower bound stops a missing or shortened manifest from passing by checking nothing.
    ASSERT_GE(all.size(), 40u);
    for (const Fixture& f : all) {
        const auto path = fixtures::dir() / f.file;
        expect_pixels(open(path), f, "by extension");
        expect_pixels(load_from_memory(fixtures::read(path)), f, "by content");
        // Sniffing the content and reading the extension must give the same format for every
        // fixture.
        EXPECT_EQ(guess_format(fixtures::read(path)), format_from_path(path)) << f.file;
    }
}

TEST(Decode, CutOrCorruptedFilesAreRefusedOrDecodedNeverCrash) {
    // Formats whose structure says how long the data must be refuse any cut. JPEG and GIF keep
    // what a cut stream gave; a TGA's last bytes may be a footer its pixels do not need.
    const std::set<std::string> strict = {"png", "qoi", "ff",  "pgm", "ppm",  "pam",  "pbm",
                                          "dds", "ico", "tif", "webp", "bmp", "hdr"};
    for (const Fixture& f : manifest()) {
        const auto bytes = fixtures::read(fixtures::dir() / f.file);
        const auto format = format_from_path(f.file);
        ASSERT_TRUE(format) << f.file;
        const std::string ext = std::filesystem::path(f.file).extension().string().substr(1);
        // The cuts keep 0, 1 and 12 bytes, half the file, and all but the last nine bytes.
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{12}, bytes.size() / 2, bytes.size() - 9}) {
            const std::span<const std::uint8_t> cut(bytes.data(), keep);
            const auto decoded = load_from_memory(cut, *format);
            // Fewer than 13 bytes must fail for every format. Longer cuts must fail only for the
            // strict set, and the rest need only return.
            if (strict.count(ext) || keep < 13) {
                EXPECT_FALSE(decoded.ok()) << f.file << " cut to " << keep;
            }
        }
        auto damaged = bytes;
        // Every seventh byte from offset 8 is flipped, which leaves the first eight bytes intact.
        for (std::size_t i = 8; i < damaged.size(); i += 7) damaged[i] ^= 0x5a;
        (void)load_from_memory(damaged, *format);  // may decode garbage; must return
    }
}

TEST(Decode, FormatFromExtensionOnly) {
    const auto png = fixtures::dir() / "rgb8.png";
    // The directory name includes the process id, so concurrent runs do not share files.
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_image_ext_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::string name;
        bool loads;
    };
    // The same PNG data appears under each name. Only upper.PNG must load, because extensions are
    // matched case-insensitively. ".png" has no extension, and wrong.jpg must fail because the
    // name, not the content, picks the decoder.
    for (const Case& c : std::vector<Case>{{"upper.PNG", true},
                                           {"image.txt", false},
                                           {"noextension", false},
                                           {".png", false},
                                           {"wrong.jpg", false},
                                           {"x.avif", false}}) {
        std::filesystem::copy_file(png, dir / c.name, std::filesystem::copy_options::overwrite_existing);
        const auto decoded = open(dir / c.name);
        EXPECT_EQ(decoded.ok(), c.loads) << c.name << (decoded.ok() ? "" : ": " + decoded.error().message());
    }
    const auto missing = open(dir / "missing.png");
    ASSERT_FALSE(missing.ok());
    // The error for a missing file must name that file.
    EXPECT_NE(missing.error().message().find("missing.png"), std::string::npos);
    EXPECT_FALSE(open(dir).ok());  // a directory is no image, whatever its name
    std::filesystem::remove_all(dir);
}

TEST(Decode, OnlyRegularFilesAreOpenedAndNoneBlocks) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_image_special_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Opening a FIFO with no writer blocks, and /dev/zero is an endless character device. Both
    // carry a .png name, and both must be refused as not regular files.
    ASSERT_EQ(::mkfifo((dir / "x.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "z.png");
    for (const char* name : {"x.png", "z.png"}) {
        const auto path = dir / name;
        // open runs on another thread, so a blocking open becomes a reported failure after five
        // seconds rather than a hung test.
        auto opening = std::async(std::launch::async, [&] { return open(path); });
        if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << name << ": opening blocked";
            // Appearing as the pipe's writer releases the stuck open.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const auto decoded = opening.get();
        ASSERT_FALSE(decoded.ok()) << name;
        EXPECT_NE(decoded.error().message().find("not a regular file"), std::string::npos) << decoded.error().message();
    }
    std::filesystem::remove_all(dir);
}

TEST(Decode, UnrecognisedContentIsRefused) {
    // "RIFF1234WAVEfmt " has the RIFF prefix but lacks WEBP at offset 8, and the empty input
    // matches nothing. Every input must give the same message.
    for (std::string text : {"", "hello, world", "RIFF1234WAVEfmt ", "<svg xmlns='http://www.w3.org/2000/svg'/>"}) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        const auto decoded = load_from_memory(bytes);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error().message(), "The image format could not be determined");
    }
}

TEST(Decode, HugeDeclaredSizesAreRefusedBeforeAllocation) {
    // 65535 x 65535 RGBA in 14 bytes of header: far beyond the memory limit.
    std::vector<std::uint8_t> qoi = {'q', 'o', 'i', 'f', 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 4, 0};
    qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_FALSE(load_from_memory(qoi).ok());
    std::vector<std::uint8_t> farbfeld = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0x7f, 0, 0, 0, 0x7f, 0, 0, 0};
    EXPECT_FALSE(load_from_memory(farbfeld).ok());
    const std::string pnm = "P6 60000 60000 255\n";
    EXPECT_FALSE(load_from_memory(std::vector<std::uint8_t>(pnm.begin(), pnm.end())).ok());
}

TEST(Decode, OpenExrKeepsFloatsAndAlpha) {
    const auto dir = std::filesystem::temp_directory_path();
    for (const bool alpha : {false, true}) {
        const auto path = dir / ((alpha ? "tarnwick_rgba_" : "tarnwick_rgb_") + std::to_string(getpid()) + ".exr");
        constexpr int w = 5, h = 3;
        // The expected values are the half values widened to float, so exact equality requires the
        // decoder to keep them without rounding.
        std::vector<Imf::Rgba> pixels(w * h);
        for (int i = 0; i < w * h; ++i)
            pixels[i] = Imf::Rgba(half(i * 0.25f), half(2.0f - i * 0.125f), half(-0.5f + i), half(i / 16.0f));
        {
            Imf::RgbaOutputFile out(path.c_str(), w, h, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
            out.setFrameBuffer(pixels.data(), 1, w);
            out.writePixels(h);
        }
        const auto decoded = open(path);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        // WRITE_RGB writes no alpha channel, so three float channels are expected.
        EXPECT_EQ(decoded->format(), alpha ? PixelFormat::Rgba32F : PixelFormat::Rgb32F);
        ASSERT_EQ(decoded->width(), unsigned(w));
        ASSERT_EQ(decoded->height(), unsigned(h));
        const auto s = decoded->samples<float>();
        const unsigned c = decoded->channels();
        for (int i = 0; i < w * h; ++i) {
            EXPECT_EQ(s[i * c + 0], float(pixels[i].r));
            EXPECT_EQ(s[i * c + 1], float(pixels[i].g));
            EXPECT_EQ(s[i * c + 2], float(pixels[i].b));
            if (alpha) {
                EXPECT_EQ(s[i * c + 3], float(pixels[i].a));
            }
        }
        const auto bytes = fixtures::read(path);
        EXPECT_TRUE(load_from_memory(bytes).ok());
        // With the format named explicitly, dropping the last 20 bytes must still fail.
        EXPECT_FALSE(load_from_memory(std::span(bytes).first(bytes.size() - 20), ImageFormat::OpenExr).ok());
        // A header announcing a vast image is refused before the library sizes its tables.
        auto vast = bytes;
        const std::string key("dataWindow\0box2i\0", 17);
        const auto at = std::search(vast.begin(), vast.end(), key.begin(), key.end());
        ASSERT_NE(at, vast.end());
        // After the attribute's name and type strings, +4 skips its size field and +12 skips
        // min.x, min.y and max.x of box2i's four 32-bit integers. +3 is the most significant byte
        // of the little-endian max.y.
        const std::size_t max_y = std::size_t(at - vast.begin()) + key.size() + 4 + 12;
        vast[max_y + 3] = 0x10;  // max.y beyond 268 million rows
        const auto refused = load_from_memory(vast);
        ASSERT_FALSE(refused.ok());
        // The refusal must mention the memory limit; checked_sample_count's message contains that
        // phrase.
        EXPECT_NE(refused.error().message().find("memory limit"), std::string::npos) << refused.error().message();
        std::filesystem::remove(path);
    }
}

TEST(Decode, JpegHuffmanTableWithTooManyCodesIsRefused) {
    auto bytes = fixtures::read(fixtures::dir() / "rgb.jpg");
    std::size_t at = 0;
    while (at + 1 < bytes.size() && !(bytes[at] == 0xff && bytes[at + 1] == 0xc4)) ++at;
    ASSERT_LT(at + 21, bytes.size());
    // The counts start at marker + 5, past two marker bytes, two length bytes and one class/id
    // byte. The next 16 bytes count codes of lengths 1 to 16, so 16 x 0x20 gives 512.
    for (std::size_t i = at + 5; i < at + 21; ++i) bytes[i] = 0x20;  // 512 codes in one table
    const auto decoded = load_from_memory(bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().message().find("Huffman"), std::string::npos) << decoded.error().message();
}
