/*
 * Checks that DecodedImage turns each pixel format into 8-bit RGBA, one pixel at a time and a run
 * of rows at a time, and that from_samples and allocate refuse samples of the wrong type or count
 * and sizes over a memory limit. Each case keeps its samples as doubles, which are converted to
 * the format's own sample type before the image is built.
 */
#include <tarnwick/image/decoded_image.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick::image;

TEST(Pixels, EightBitRgbaFromEveryFormat) {
    struct Case {
        PixelFormat format;
        std::vector<double> samples;
        Rgba8 want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The 16-bit cases divide by 257 and round to the nearest value; the float cases scale by 255
    // after clamping to 0..1, and a NaN comes out as 0.
    const std::vector<Case> cases = {
        {PixelFormat::L8, {77}, {77, 77, 77, 255}},
        {PixelFormat::La8, {77, 9}, {77, 77, 77, 9}},
        {PixelFormat::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
        {PixelFormat::Rgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {PixelFormat::L16, {32896}, {128, 128, 128, 255}},      // exactly 128 x 257
        {PixelFormat::La16, {65535, 128}, {255, 255, 255, 0}},  // 128 / 257 rounds down
        {PixelFormat::Rgb16, {0, 129, 385}, {0, 1, 1, 255}},    // 129 / 257 rounds up; 385 / 257 = 1.498
        {PixelFormat::Rgba16, {65535, 65406, 65407, 257}, {255, 254, 255, 1}},  // 254.498, 254.502
        {PixelFormat::Rgb32F, {-0.5, 0.5, 2.0}, {0, 128, 255, 255}},            // clamped; 127.5 rounds up
        {PixelFormat::Rgba32F, {nan, 1.0 / 255, 0.998, 0.25}, {0, 1, 254, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.format)));
        // from_samples takes a typed vector, so the switch picks the element type from the
        // format's sample type; the error is returned only if no case matches.
        tarnwick::Result<DecodedImage> image = [&]() -> tarnwick::Result<DecodedImage> {
            switch (sample_type(c.format)) {
                case SampleType::U8:
                    return DecodedImage::from_samples(c.format, 1, 1,
                                                      std::vector<std::uint8_t>(c.samples.begin(), c.samples.end()));
                case SampleType::U16:
                    return DecodedImage::from_samples(c.format, 1, 1,
                                                      std::vector<std::uint16_t>(c.samples.begin(), c.samples.end()));
                case SampleType::F32:
                    return DecodedImage::from_samples(c.format, 1, 1,
                                                      std::vector<float>(c.samples.begin(), c.samples.end()));
            }
            return tarnwick::Error("?");
        }();
        ASSERT_TRUE(image.ok()) << image.error().message();
        EXPECT_EQ(image->pixel_rgba8(0, 0), c.want);
        // The whole-image conversion must agree with pixel_rgba8 on the first pixel.
        const auto all = image->to_rgba8();
        EXPECT_EQ((Rgba8{all[0], all[1], all[2], all[3]}), c.want);
    }
}

TEST(Pixels, RowsConvertInPlaceOrder) {
    auto image = DecodedImage::from_samples(PixelFormat::La8, 2, 3,
                                            std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_TRUE(image.ok());
    // Two rows of two pixels at four bytes each, 16 bytes in all.
    std::vector<std::uint8_t> rows(2 * 2 * 4);
    // Row 1 starts at sample 4 (two La8 pixels of two samples each), so its first pixel, L 4 and A
    // 5, becomes 4,4,4,5.
    image->read_rgba8_rows(1, 2, rows);
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{4, 4, 4, 5, 6, 6, 6, 7, 8, 8, 8, 9, 10, 10, 10, 11}));
    EXPECT_EQ(image->pixel_rgba8(1, 2), (Rgba8{10, 10, 10, 11}));
}

TEST(Pixels, SamplesMustMatchFormatAndSize) {
    // A 2 x 2 Rgb8 image needs 12 samples, so 11 is one short.
    EXPECT_FALSE(DecodedImage::from_samples(PixelFormat::Rgb8, 2, 2, std::vector<std::uint8_t>(11)).ok());
    // The count is right, but 8-bit samples for a 16-bit format are refused.
    EXPECT_FALSE(DecodedImage::from_samples(PixelFormat::Rgb16, 2, 2, std::vector<std::uint8_t>(12)).ok());
    EXPECT_TRUE(DecodedImage::from_samples(PixelFormat::Rgb16, 2, 2, std::vector<std::uint16_t>(12)).ok());
    // 65536 x 65536 pixels of four floats would need 64 GiB.
    const auto huge = DecodedImage::allocate(PixelFormat::Rgba32F, 1u << 16, 1u << 16);
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().message().find("memory limit"), std::string::npos);
}
