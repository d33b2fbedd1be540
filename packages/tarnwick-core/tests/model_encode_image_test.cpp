// The vision encoder run: its refusals and the embeddings it hands to the prefill.

#include "bare_ort_decoder.hpp"
#include "model_fixtures.hpp"

#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick_core/model/engine.hpp>
#include <tarnwick_core/model/preprocess.hpp>

#include <gtest/gtest.h>

namespace {

using model_fixtures::ScratchDir;
using tarnwick::image::DecodedImage;
using tarnwick::image::PixelFormat;
using tarnwick_core::config::QwenConfig;
using tarnwick_core::model::QwenEngine;

// Interleaved RGB, three bytes per pixel: red x*4, green y*4, blue x*y mod 256; the casts wrap, so
// red repeats every 64 columns.
DecodedImage gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> samples;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            samples.push_back(static_cast<std::uint8_t>(x * 4));
            samples.push_back(static_cast<std::uint8_t>(y * 4));
            samples.push_back(static_cast<std::uint8_t>((x * y) % 256));
        }
    }
    // value() is taken unchecked; width × height × 3 samples are supplied.
    return std::move(DecodedImage::from_samples(PixelFormat::Rgb8, width, height, std::move(samples))).value();
}

// The vision graph run directly on the preprocessed patches.
std::vector<float> reference_embeddings(const DecodedImage& image, std::vector<std::int64_t>& shape) {
    // The result is compared exactly with the engine's, so these patch settings must agree with
    // what the engine applies for the standard fixture.
    auto patches = tarnwick_core::model::preprocess_image(image, 16, 2, 2);
    EXPECT_TRUE(patches) << patches.error().message();
    const OrtApi& api = bare::api();
    OrtSessionOptions* options = nullptr;
    bare::check(api.CreateSessionOptions(&options));
    OrtSession* session = nullptr;
    const auto path = model_fixtures::model_dir("standard") / "onnx" / "vision_encoder_fp16.onnx";
    bare::check(api.CreateSession(*tarnwick_core::model::ort::environment(), path.c_str(), options, &session));
    api.ReleaseSessionOptions(options);
    OrtMemoryInfo* memory = nullptr;
    bare::check(api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory));

    // One pixel row per patch of the grid, multiplied in 64 bits.
    const std::int64_t rows = std::int64_t{patches->grid_h} * patches->grid_w;
    const std::int64_t pixel_shape[] = {rows, static_cast<std::int64_t>(patches->patch_values)};
    std::int64_t grid[] = {1, patches->grid_h, patches->grid_w};
    const std::int64_t grid_shape[] = {1, 3};
    OrtValue* inputs[2] = {};
    // The runtime wraps these caller buffers without copying, so patches and grid must outlive the
    // inputs, which they do until the release below; the size is in bytes, four per float.
    bare::check(api.CreateTensorWithDataAsOrtValue(memory, patches->flatten_patches.data(),
                                                   patches->flatten_patches.size() * 4, pixel_shape, 2,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
    // image_grid_thw holds one row {t, h, w} for the single image.
    bare::check(api.CreateTensorWithDataAsOrtValue(memory, grid, sizeof grid, grid_shape, 2,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[1]));
    const char* names[] = {"pixel_values", "image_grid_thw"};
    const char* out_name = "image_embeds";
    OrtValue* output = nullptr;
    bare::check(api.Run(session, nullptr, names, inputs, 2, &out_name, 1, &output));
    // read copies the output floats and fills shape.
    std::vector<float> data = bare::Decoder::read(output, shape);
    // Values are released before the memory info and session they were built with.
    for (OrtValue* v : {inputs[0], inputs[1], output}) api.ReleaseValue(v);
    api.ReleaseMemoryInfo(memory);
    api.ReleaseSession(session);
    return data;
}

TEST(EncodeImage, RunsTheVisionEncoderOnThePatchesAndFeedsThePrefill) {
    auto engine = QwenEngine::create(model_fixtures::model_dir("standard"), model_fixtures::small_config());
    ASSERT_TRUE(engine) << engine.error().message();
    // 64 x 64 is below the pixel budget's minimum: it becomes 256 x 256, a 16 x 16 patch grid.
    const DecodedImage image = gradient(64, 64);
    auto encoded = engine->encode_image(image);
    ASSERT_TRUE(encoded) << encoded.error().message();
    // 256 / 16 = 16 patches each way, one temporal slice.
    EXPECT_EQ(encoded->grid_thw, (std::array<std::int64_t, 3>{1, 16, 16}));
    std::vector<std::int64_t> shape;
    const std::vector<float> expected = reference_embeddings(image, shape);
    EXPECT_EQ(encoded->shape, shape);
    // 256 patches merged in 2 × 2 groups give 64 rows.
    EXPECT_EQ(encoded->shape, (std::vector<std::int64_t>{64, 32}));
    // Exact float equality holds because both sides run the same graph on the same input.
    EXPECT_EQ(encoded->embeddings, expected);

    // 64 image rows replace the placeholder at 2; the text after it starts at 2 + 8.
    const std::vector<std::int64_t> ids{151644, 872, 151655, 198, 11};
    auto cache = engine->create_empty_kv_cache();
    // {2} is the index of the image placeholder 151655 in ids.
    auto prefill = engine->forward_with_vision(ids, encoded->embeddings, encoded->grid_thw, {2}, *cache);
    ASSERT_TRUE(prefill) << prefill.error().message();
    // The two ids after the placeholder take positions 10 and 11, so the prefill ends at 11.
    EXPECT_EQ(prefill->last_position, 11);
}

TEST(EncodeImage, NeedsTheVisionEncoderThenItsSettings) {
    ScratchDir without_file;
    // The scratch directory has only the embedding and decoder graphs, with no vision encoder
    // file.
    without_file.link_graph("standard", "embed_tokens_q4.onnx");
    without_file.link_graph("standard", "decoder_model_merged_q4.onnx");
    QwenConfig no_settings = model_fixtures::small_config();
    no_settings.vision_config.reset();
    struct Case {
        const char* name;
        std::filesystem::path dir;
        QwenConfig config;
        const char* message;
    };
    // The "neither" case shows the missing encoder is reported before the missing settings.
    const Case cases[] = {
        {"no encoder file", without_file.path(), model_fixtures::small_config(), "Vision encoder not loaded"},
        {"neither", without_file.path(), no_settings, "Vision encoder not loaded"},
        {"no vision settings", model_fixtures::model_dir("standard"), no_settings, "Vision config missing"},
    };
    const DecodedImage image = gradient(32, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = QwenEngine::create(c.dir, c.config);
        // Creation succeeds without the encoder or its settings; the refusal comes only from
        // encode_image.
        ASSERT_TRUE(engine) << engine.error().message();
        auto encoded = engine->encode_image(image);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().message(), c.message);
    }
}

}  // namespace
