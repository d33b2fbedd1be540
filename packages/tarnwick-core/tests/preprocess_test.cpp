/*
 * Checks the image preprocessing used on the vision road. target_size rounds dimensions to
 * multiples of a factor within a pixel budget, and preprocess_image resizes, normalises and
 * flattens an image into one row per patch. The tests pin the row order in merge blocks, the
 * column layout of channel, frame, patch row and patch column, repeated frames, level
 * normalisation for each pixel format, the limits it refuses, and the DEBUG dump it prints.
 * image_of builds test images from a per-sample function, and norm gives the expected float for an
 * 8-bit level.
 */
#include <tarnwick_core/model/preprocess.hpp>

#include <tarnwick/float_text.hpp>
#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/log.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using tarnwick::image::DecodedImage;
using tarnwick::image::PixelFormat;
using namespace tarnwick_core::model;

namespace {

// Maps an 8-bit level to [-1, 1]: 0 gives -1 and 255 gives 1, while 128 gives (128/255 - 0.5) * 2,
// about 0.0039216.
float norm(unsigned value) { return (float(value) / 255.0f + -0.5f) * 2.0f; }

DecodedImage image_of(PixelFormat format, std::uint32_t w, std::uint32_t h,
                      const std::function<std::uint8_t(std::uint32_t, std::uint32_t, unsigned)>& sample) {
    // Samples are filled row by row and interleaved per pixel, so index (y * w + x) * c + k is
    // channel k of pixel (x, y).
    auto image = DecodedImage::allocate(format, w, h).value();
    auto s = image.samples<std::uint8_t>();
    const unsigned c = image.channels();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned k = 0; k < c; ++k) s[(std::size_t{y} * w + x) * c + k] = sample(x, y, k);
    return image;
}

}  // namespace

TEST(TargetSize, SizesForPatch16Merge2) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // With factor 32, each side becomes a multiple of 32 and the area is kept between 65,536 and
    // 16,777,216 pixels. For example, 1080 / 32 = 33.75 rounds to 34, giving 1088, and 80 / 32 =
    // 2.5 rounds to 3, giving 96.
    const Case cases[] = {
        {640, 480, 640, 480},                                                    // unchanged
        {1920, 1080, 1920, 1088},                                                // 33.75 rounds to 34
        {100, 50, 384, 192},                                                     // below the minimum: scaled up
        {20, 300, 96, 992},                                                      // one side below the factor
        {32, 32, 256, 256},       {10, 10, 256, 256}, {5000, 4000, 4576, 3648},  // above the maximum: scaled down
        {4097, 4097, 4096, 4096},                                                // exactly the maximum stays
        {80, 1000, 96, 992},                                                     // 2.5 rounds away from zero
        {256, 256, 256, 256},                                                    // exactly the minimum stays
    };
    for (const Case& c : cases) {
        const auto size = target_size(c.w, c.h, 32);
        ASSERT_TRUE(size.ok()) << c.w << "x" << c.h << ": " << size.error().message();
        EXPECT_EQ(*size, (ImageSize{c.want_w, c.want_h}))
            << c.w << "x" << c.h << " gave " << size->width << "x" << size->height;
    }
}

TEST(TargetSize, RefusesWhatCannotBeBroughtWithinBudget) {
    struct Case {
        std::uint32_t w, h, factor;
    };
    // Zero width, height or factor fails, as does a side that cannot be scaled into the budget or
    // whose scaled size overflows 32 bits.
    const Case cases[] = {
        {1, 100000, 32},                        // would be 32 x 1,295,264
        {65535, 1, 32},  {4294967295u, 1, 32},  // overflows 32 bits
        {0, 10, 32},     {10, 0, 32},          {10, 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(target_size(c.w, c.h, c.factor).ok()) << c.w << "x" << c.h << " factor " << c.factor;
    }
}

TEST(Preprocess, PatchOrderKeepsMergeBlocksTogether) {
    // 64 x 1024 needs no resize: grid 64 x 4. Red holds the grid row, green the grid column,
    // blue the position inside the patch.
    const auto image = image_of(PixelFormat::Rgb8, 64, 1024, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        // Red is the grid row y / 16, green is the grid column x / 16, and blue is dy * 16 + dx,
        // so each sample records where it came from.
        return std::uint8_t(c == 0 ? y / 16 : c == 1 ? x / 16 : (y % 16) * 16 + x % 16);
    });
    const auto result = preprocess_image(image, 16, 2, 2);
    ASSERT_TRUE(result.ok()) << result.error().message();
    // 1024 / 16 = 64 grid rows and 64 / 16 = 4 columns give 256 rows, each of 3 channels x 2
    // frames x 16 x 16 = 1536 values.
    EXPECT_EQ(result->grid_h, 64u);
    EXPECT_EQ(result->grid_w, 4u);
    ASSERT_EQ(result->patch_values, 1536u);
    ASSERT_EQ(result->flatten_patches.size(), 256u * 1536u);
    const float* m = result->flatten_patches.data();
    // Rows run through 2 x 2 merge blocks: first grid rows 0 and 1 at columns 0 and 1, then the
    // same rows at columns 2 and 3, then grid row 2.
    const std::pair<unsigned, unsigned> first_rows[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2},
                                                        {0, 3}, {1, 2}, {1, 3}, {2, 0}};
    for (unsigned r = 0; r < std::size(first_rows); ++r) {
        const float* row = m + r * 1536;
        EXPECT_EQ(row[0], norm(first_rows[r].first)) << "row " << r;         // red, frame 0
        // Green of frame 0 starts one channel later, at offset (1 * 2 + 0) * 256 = 512.
        EXPECT_EQ(row[2 * 256], norm(first_rows[r].second)) << "row " << r;  // green, frame 0
    }
    // Within a row: channel, frame, patch row, patch column.
    const float* row = m + 5 * 1536;
    for (unsigned dy : {0u, 3u, 15u}) {
        for (unsigned dx : {0u, 7u, 15u}) {
            // Row 5 is grid (0, 3). Blue of frame 0 starts at (2 * 2 + 0) * 256; within it, dy
            // selects a block of 16 values and dx the value inside that block.
            EXPECT_EQ(row[((2 * 2 + 0) * 16 + dy) * 16 + dx], norm(dy * 16 + dx)) << dy << "," << dx;
        }
    }
    // Red of the last row holds grid row 63, and green at offset 512 holds grid column 3, the
    // final patch in block order.
    EXPECT_EQ(m[255 * 1536], norm(63));  // last row: grid (63, 3)
    EXPECT_EQ(m[255 * 1536 + 512], norm(3));
}

TEST(Preprocess, FramesRepeatWithinEachChannel) {
    const auto image = image_of(PixelFormat::Rgb8, 300, 200, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return std::uint8_t((x * 7 + y * 13 + c * 50) % 256);
    });
    // For each frame count, every 17th row is checked so that frame t of each channel equals frame
    // 0 of the same channel.
    for (const std::uint64_t frames : {1u, 2u, 3u}) {
        const auto result = preprocess_image(image, 14, frames, 2);
        ASSERT_TRUE(result.ok()) << result.error().message();
        const std::size_t plane = 14 * 14;
        // Columns are grouped channel first: channel c, frame t starts at (c * frames + t) * 196.
        ASSERT_EQ(result->patch_values, 3 * frames * plane);
        for (std::size_t r = 0; r < result->flatten_patches.size() / result->patch_values; r += 17) {
            const float* row = result->flatten_patches.data() + r * result->patch_values;
            for (unsigned c = 0; c < 3; ++c)
                for (std::uint64_t t = 1; t < frames; ++t)
                    ASSERT_TRUE(std::equal(row + (c * frames + t) * plane, row + (c * frames + t + 1) * plane,
                                           row + c * frames * plane))
                        << "row " << r << " channel " << c << " frame " << t;
        }
    }
}

TEST(Preprocess, AnyFrameCountServesImagesUpToThePixelBudget) {
    // Exactly the budget, already at its target size: 256 x 256 patches of 3 x 3 x 16 x 16 values.
    auto full = DecodedImage::allocate(PixelFormat::Rgb8, 4096, 4096).value();
    auto samples = full.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(i % 251);
    const auto three = preprocess_image(full, 16, 3, 2);
    ASSERT_TRUE(three.ok()) << three.error().message();
    ASSERT_EQ(three->patch_values, 2304u);
    ASSERT_EQ(three->flatten_patches.size(), 65536u * 2304u);
    // The last patch row is grid (255, 255); its first value per frame is pixel (4080, 4080).
    const float* last = three->flatten_patches.data() + 65535u * 2304u;
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned t = 0; t < 3; ++t)
            EXPECT_EQ(last[(c * 3 + t) * 256], norm(((4080u * 4096 + 4080) * 3 + c) % 251)) << c << " " << t;

    // No frames: a matrix without columns, nothing written, the grid as usual.
    const auto none = preprocess_image(full, 16, 0, 2);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_EQ(none->patch_values, 0u);
    EXPECT_TRUE(none->flatten_patches.empty());
    EXPECT_EQ(none->grid_h, 256u);
    EXPECT_EQ(none->grid_w, 256u);
}

TEST(Preprocess, NormalisesLevelsAndReadsGreyAsEqualChannelsIgnoringAlpha) {
    struct Case {
        PixelFormat format;
        std::uint8_t level;
        float want;
    };
    // Grey formats fill all three channels from their single level and alpha is dropped. The 50 x
    // 70 image is resized, and level 128 normalises to about 0.0039216.
    const Case cases[] = {
        {PixelFormat::L8, 0, -1.0f},
        {PixelFormat::La8, 128, 0.003921628f},
        {PixelFormat::Rgba8, 255, 1.0f},
        {PixelFormat::Rgb8, 128, 0.003921628f},
    };
    for (const Case& c : cases) {
        // A flat image stays flat through any resize; alpha varies and must not matter.
        const auto image = image_of(c.format, 50, 70, [&](std::uint32_t x, std::uint32_t, unsigned k) {
            const bool alpha = (c.format == PixelFormat::La8 && k == 1) || (c.format == PixelFormat::Rgba8 && k == 3);
            return alpha ? std::uint8_t(x * 5) : c.level;
        });
        const auto result = preprocess_image(image, 16, 2, 2);
        ASSERT_TRUE(result.ok());
        for (const float v : result->flatten_patches) ASSERT_EQ(v, c.want) << to_string(c.format);
    }
}

TEST(Preprocess, SixteenBitAndFloatImagesAreReadAsEightBit) {
    // 128 * 257 = 32896 is the 16-bit form of level 128 and must come out as norm(128). The float
    // value 3.0 must come out as 1.0, full intensity.
    auto wide = DecodedImage::allocate(PixelFormat::L16, 64, 1024).value();
    for (auto& s : wide.samples<std::uint16_t>()) s = 128 * 257;
    auto hdr = DecodedImage::allocate(PixelFormat::Rgb32F, 64, 1024).value();
    for (auto& s : hdr.samples<float>()) s = 3.0f;  // beyond full intensity
    for (const auto* image : {&wide, &hdr}) {
        const auto result = preprocess_image(*image, 16, 2, 2);
        ASSERT_TRUE(result.ok());
        const float want = image == &wide ? norm(128) : 1.0f;
        for (const float v : result->flatten_patches) ASSERT_EQ(v, want);
    }
}

TEST(Preprocess, RefusesSettingsAndImagesOutsideTheBudget) {
    const auto small = DecodedImage::allocate(PixelFormat::Rgb8, 40, 40).value();
    struct Case {
        std::uint64_t patch, frames, merge;
    };
    // Zero patch or merge size, a factor beyond 32 bits, a patch matrix beyond any budget.
    for (const Case& c : {Case{0, 2, 2}, Case{16, 2, 0}, Case{1ull << 32, 2, 1}, Case{1u << 16, 2, 1u << 16},
                          Case{16, 1ull << 40, 2}, Case{16, 2000, 2}}) {
        EXPECT_FALSE(preprocess_image(small, c.patch, c.frames, c.merge).ok())
            << c.patch << " " << c.frames << " " << c.merge;
    }
    EXPECT_TRUE(preprocess_image(small, 16, 4, 2).ok());  // 256 x 256 with four frames is fine
    // The bound is 1 GiB on every machine: five frames at the pixel budget stay within it, six not.
    EXPECT_TRUE(preprocess_image(small, 16, 5, 2).ok());
    // The bound is computed at the pixel budget whatever the image size. 16,777,216 pixels x 3
    // channels x 4 bytes is 201,326,592 bytes per frame, so five frames take 1,006,632,960 bytes
    // and six take 1,207,959,552, which is beyond 1,073,741,824.
    const auto six = preprocess_image(small, 16, 6, 2);
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(
        six.error().message(),
        "a patch matrix of 6 frames at the pixel budget of 16777216 pixels exceeds the limit of 1073741824 bytes");
    // A 1 x 100000 image cannot be scaled into the budget, and the message names the pixel budget.
    // A zero-width image is refused outright.
    const auto thin = DecodedImage::allocate(PixelFormat::L8, 1, 100000).value();
    const auto refused = preprocess_image(thin, 16, 2, 2);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("pixel budget"), std::string::npos) << refused.error().message();
    const auto empty = DecodedImage::allocate(PixelFormat::Rgb8, 0, 10).value();
    EXPECT_FALSE(preprocess_image(empty, 16, 2, 2).ok());
}

namespace {

// Runs `body` with standard output sent to a file; returns what was written.
std::string capture_stdout(const std::function<void()>& body) {
    // Flushing first keeps text buffered before the redirect out of the file. Descriptor 1 is
    // saved with dup, replaced by the temporary file, and restored after a second flush.
    std::fflush(stdout);
    char path[] = "/tmp/tarnwick_stdout_XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(1);
    dup2(file, 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    // The file is read back through its path and then deleted, so nothing is left in /tmp.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

}  // namespace

TEST(Preprocess, DebugDumpDescribesTheMatrix) {
    const auto image = image_of(PixelFormat::Rgb8, 64, 1024, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        // Red varies as (x + y) mod 256 while green and blue stay fixed, so the first values climb
        // from -1.0 in steps of 2/255.
        return std::uint8_t(c == 0 ? (x + y) % 256 : c == 1 ? 128 : 255);
    });
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info", 1);
    tarnwick::log::install_from_environment();
    // At info level the dump must print nothing. An ASSERT inside the lambda returns only from the
    // lambda.
    const std::string quiet = capture_stdout([&] { ASSERT_TRUE(preprocess_image(image, 16, 2, 2).ok()); });
    EXPECT_EQ(quiet, "");

    // Only the model target is raised to DEBUG, and info is restored afterwards for later tests.
    setenv("SPDLOG_LEVEL", "tarnwick_core::model=debug", 1);
    tarnwick::log::install_from_environment();
    tarnwick::Result<PreprocessedImage> result = tarnwick::Error("not run");
    const std::string dump = capture_stdout([&] { result = preprocess_image(image, 16, 2, 2); });
    setenv("SPDLOG_LEVEL", "info", 1);
    tarnwick::log::install_from_environment();
    ASSERT_TRUE(result.ok());

    // The expected sum and the first and last ten values are computed from the result and
    // formatted with float_text in the forms the dump lines are compared against.
    float sum = -0.0f;
    for (const float v : result->flatten_patches) sum += v;
    const auto& m = result->flatten_patches;
    std::string first = "[", last = "[";
    for (int i = 0; i < 10; ++i) {
        first += (i ? ", " : "") + tarnwick::float_text(m[i], tarnwick::FloatForm::debug);
        last += (i ? ", " : "") + tarnwick::float_text(m[m.size() - 10 + i], tarnwick::FloatForm::debug);
    }
    const std::string expected[] = {
        "=== IMAGE PREPROCESSING DUMP ===",
        "flatten_patches shape: [256, 1536]",
        "flatten_patches first 10: " + first + "]",
        "flatten_patches last 10: " + last + "]",
        "flatten_patches sum: " + tarnwick::float_text(sum, tarnwick::FloatForm::plain),
        "image_grid_thw data: [1, 64, 4]",
        std::string(30, '='),
    };
    EXPECT_EQ(std::string(expected[0]).size(), 32u);
    // The first value is red of pixel (0, 0) at level 0, giving -1.0. The next is pixel (1, 0) at
    // level 1, giving -0.99215686.
    EXPECT_EQ(first.substr(0, 25), "[-1.0, -0.99215686, -0.98");
    std::istringstream lines(dump);
    std::string line;
    std::size_t found = 0;
    // Empty lines are skipped. Every other line must carry the DEBUG prefix for the model target,
    // and its text after the 22-character "tarnwick_core::model: " marker must match the next
    // expected line in order.
    while (std::getline(lines, line) && found < std::size(expected)) {
        if (line.empty()) continue;
        EXPECT_NE(line.find(" DEBUG tarnwick_core::model: "), std::string::npos) << line;
        const std::string message = line.substr(line.find("tarnwick_core::model: ") + 22);
        EXPECT_EQ(message, expected[found]);
        ++found;
    }
    EXPECT_EQ(found, std::size(expected)) << dump;
}
