/*
 * Checks resize_exact against reference outputs, and against properties that hold without
 * references. The reference test reads case lines from resize.txt, resizes each decoded source,
 * and compares the bytes with a tolerance. The property tests use images built by the helpers in
 * the anonymous namespaces: images filled with one pixel, pseudo-random ramps, and crops. They
 * check that flat images stay flat, that an unchanged size is an exact copy, that each axis
 * filters separately, that downscaling widens the window, and that an empty source gives zeros.
 * fixtures::samples turns any format into one comparable list.
 */
#include "fixtures.hpp"

#include <tarnwick/image/decode.hpp>
#include <tarnwick/image/resize.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace tarnwick::image;

// Pillow's bicubic filter is the same Catmull-Rom kernel with the same sampling positions;
// it rounds between its two passes and uses fixed-point weights, so levels may differ by one
// or two.
TEST(Resize, MatchesPillowBicubic) {
    // Each case line holds a source file, a target width, a target height and an expected output
    // file, read as c[0] to c[3]. At least ten cases are required, so an empty or truncated
    // fixture cannot pass without comparing anything.
    const auto cases = fixtures::lines("resize.txt");
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " to " + c[1] + "x" + c[2]);
        const auto source = open(fixtures::dir() / c[0]);
        ASSERT_TRUE(source.ok()) << source.error().message();
        const auto resized = resize_exact(*source, std::uint32_t(std::stoul(c[1])), std::uint32_t(std::stoul(c[2])));
        ASSERT_TRUE(resized.ok());
        EXPECT_EQ(resized->format(), source->format());
        const auto want = fixtures::read(fixtures::dir() / c[3]);
        const auto got = resized->samples<std::uint8_t>();
        ASSERT_EQ(got.size(), want.size());
        // worst is the largest absolute level difference and total is their sum. Besides the
        // per-sample bound of 2, the mean must stay below 0.5, so a scattered off-by-one passes
        // but a shift of every sample by one does not.
        int worst = 0;
        double total = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(want[i]));
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LE(worst, 2);
        EXPECT_LT(total / double(got.size()), 0.5);
    }
}

namespace {

// Repeats one pixel's samples w * h times, so pixel must hold one value per channel of the format;
// a 13x9 Rgba8 image gets 13 * 9 * 4 = 468 samples.
template <class T>
DecodedImage filled(PixelFormat format, std::uint32_t w, std::uint32_t h, const std::vector<T>& pixel) {
    std::vector<T> samples;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) samples.insert(samples.end(), pixel.begin(), pixel.end());
    return DecodedImage::from_samples(format, w, h, std::move(samples)).value();
}

// Sample i is (i * 37 mod 101) * scale, which jumps around instead of varying smoothly. For
// example i = 1, 2, 3 give 37, 74 and 10 (111 mod 101), before scaling. The scales keep the top
// value 100 inside each type: 250 for 8-bit and 60000 for 16-bit.
template <class T>
DecodedImage ramp(PixelFormat format, std::uint32_t w, std::uint32_t h, double scale) {
    std::vector<T> samples(std::size_t{w} * h * channel_count(format));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = T((i * 37 % 101) * scale);
    return DecodedImage::from_samples(format, w, h, std::move(samples)).value();
}

}  // namespace

// The weights of every window sum to one, so a flat image stays flat in every format, at
// the edges too, for upscales, downscales and mixed changes.
TEST(Resize, FlatImagesStayFlat) {
    // The four images cover 8-bit, 16-bit and float samples with four, one, two and three
    // channels; the float pixel includes a negative value.
    const std::vector<DecodedImage> images = {
        filled<std::uint8_t>(PixelFormat::Rgba8, 13, 9, {255, 0, 77, 128}),
        filled<std::uint8_t>(PixelFormat::L8, 13, 9, {200}),
        filled<std::uint16_t>(PixelFormat::La16, 13, 9, {65535, 1234}),
        filled<float>(PixelFormat::Rgb32F, 13, 9, {0.25f, 3.5f, -1.0f}),
    };
    for (const DecodedImage& image : images) {
        // The targets cover a downscale, an upscale, height only (13x30 keeps the width), width
        // only (4x9 keeps the height), a single pixel, and 27x2, which grows one axis while
        // shrinking the other.
        for (auto [w, h] : {std::pair{5u, 3u}, {40u, 31u}, {13u, 30u}, {4u, 9u}, {1u, 1u}, {27u, 2u}}) {
            SCOPED_TRACE(std::string(to_string(image.format())) + " to " + std::to_string(w) + "x" + std::to_string(h));
            const auto resized = resize_exact(image, w, h);
            ASSERT_TRUE(resized.ok());
            const auto in = fixtures::samples(image), out = fixtures::samples(*resized);
            const unsigned c = image.channels();
            ASSERT_EQ(out.size(), std::size_t{w} * h * c);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Every source pixel is equal, so in[i % c] is the expected value of channel i %
                // c. Integer formats must match exactly; floats allow 1e-5 for summation rounding.
                ASSERT_NEAR(out[i], in[i % c], sample_type(image.format()) == SampleType::F32 ? 1e-5 : 0)
                    << "sample " << i;
            }
        }
    }
}

namespace {

// The sub-image of columns [x0, x0 + w) and rows [y0, y0 + h).
DecodedImage crop(const DecodedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    // Source rows are stepped by row_length(), and destination rows by w * c, the width of the new
    // image in samples.
    auto out = DecodedImage::allocate(image.format(), w, h).value();
    const unsigned c = image.channels();
    // The tag argument only carries the sample type T; the switch below picks it from the image's
    // format.
    auto copy = [&](auto tag) {
        using T = decltype(tag);
        auto in = image.samples<T>();
        auto dst = out.samples<T>();
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w * c; ++x)
                dst[y * w * c + x] = in[(y0 + y) * image.row_length() + x0 * c + x];
    };
    switch (sample_type(image.format())) {
        case SampleType::U8: copy(std::uint8_t{}); break;
        case SampleType::U16: copy(std::uint16_t{}); break;
        case SampleType::F32: copy(float{}); break;
    }
    return out;
}

}  // namespace

TEST(Resize, UnchangedSizeIsAnExactCopyAndUnchangedAxesAreNotFiltered) {
    const std::vector<DecodedImage> images = {
        ramp<std::uint8_t>(PixelFormat::Rgb8, 11, 7, 2.5),
        ramp<std::uint16_t>(PixelFormat::L16, 11, 7, 600.0),
        ramp<float>(PixelFormat::Rgba32F, 11, 7, 0.37),
    };
    for (const DecodedImage& image : images) {
        SCOPED_TRACE(std::string(to_string(image.format())));
        // The ramp is not smooth, so any filtering pass at the same size would change values; the
        // samples must be identical.
        const auto copy = resize_exact(image, 11, 7);
        ASSERT_TRUE(copy.ok());
        EXPECT_EQ(fixtures::samples(*copy), fixtures::samples(image));
        // With the width kept, each column resizes as an image of its own; likewise rows.
        const auto taller = resize_exact(image, 11, 20).value();
        // Column 4 resized alone to height 20 must equal column 4 of the full 11x20 result. This
        // holds only if no horizontal pass mixes neighbouring columns when the width is kept. The
        // row check below does the same for the height.
        const auto column = resize_exact(crop(image, 4, 0, 1, 7), 1, 20).value();
        EXPECT_EQ(fixtures::samples(crop(taller, 4, 0, 1, 20)), fixtures::samples(column));
        const auto narrower = resize_exact(image, 5, 7).value();
        const auto row = resize_exact(crop(image, 0, 3, 11, 1), 5, 1).value();
        EXPECT_EQ(fixtures::samples(crop(narrower, 0, 3, 5, 1)), fixtures::samples(row));
        // Filtering one axis changes values: the ramp is not smooth.
        EXPECT_NE(fixtures::samples(crop(taller, 4, 0, 1, 7)), fixtures::samples(crop(image, 4, 0, 1, 7)));
    }
}

TEST(Resize, DownscaleWidensTheFilter) {
    // Alternating columns average out only when the window spans the downscale factor.
    std::vector<std::uint8_t> stripes(64 * 4);
    // i % 64 is the column, so odd columns are 200 and even columns 0, and any window covering
    // whole pairs averages 100.
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 64) % 2 ? 200 : 0;
    const auto image = DecodedImage::from_samples(PixelFormat::L8, 64, 4, std::move(stripes)).value();
    // 64 to 8 is a factor of 8. A window sized for the source spacing would land near single
    // columns and give values near 0 or 200. One widened by the factor spans several pairs and
    // lands near 100. Only columns 1 to 6 are checked, so the two edge outputs are left out.
    const auto small = resize_exact(image, 8, 4);
    ASSERT_TRUE(small.ok());
    for (std::uint32_t x = 1; x < 7; ++x) EXPECT_NEAR(small->samples<std::uint8_t>()[x], 100, 2) << x;
}

TEST(Resize, EmptySourceGivesZeros) {
    // A 0x5 source has no pixels, yet resizing to 3x2 succeeds with 3 * 2 * 3 = 18 zero samples,
    // and a 0x0 target succeeds too.
    const auto empty = DecodedImage::allocate(PixelFormat::Rgb8, 0, 5).value();
    const auto resized = resize_exact(empty, 3, 2);
    ASSERT_TRUE(resized.ok());
    EXPECT_EQ(resized->samples<std::uint8_t>().size(), 18u);
    for (auto v : resized->samples<std::uint8_t>()) EXPECT_EQ(v, 0);
    EXPECT_TRUE(resize_exact(empty, 0, 0).ok());
}
