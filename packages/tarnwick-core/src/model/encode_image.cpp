/*
 * Runs the vision encoder on one decoded image and returns its embeddings with their shape and
 * grid. preprocess_image cuts the image into patches. These are fed as a [grid_h × grid_w,
 * patch_values] tensor along with a grid_thw of [1, grid_h, grid_w], and the first output is
 * copied out as floats.
 */
#include <tarnwick_core/model/engine.hpp>
#include <tarnwick_core/model/preprocess.hpp>

namespace tarnwick_core::model {

tarnwick::Result<EncodedImage> QwenEngine::encode_image(const tarnwick::image::DecodedImage& image) const {
    if (!vision_session_) return tarnwick::Error("Vision encoder not loaded");
    if (!config_.vision_config) return tarnwick::Error("Vision config missing");
    // Only the first output is read below, so a graph with no outputs is refused here.
    if (vision_session_->outputs().empty()) {
        return tarnwick::Error("The vision encoder graph declares no output");
    }
    const config::VisionConfig& vision = *config_.vision_config;
    TARNWICK_TRY(PreprocessedImage patches,
                 preprocess_image(image, vision.patch_size, vision.temporal_patch_size, vision.spatial_merge_size));

    const std::int64_t grid_h = patches.grid_h;
    const std::int64_t grid_w = patches.grid_w;
    const std::int64_t pixel_shape[] = {grid_h * grid_w, static_cast<std::int64_t>(patches.patch_values)};
    TARNWICK_TRY(ort::Value pixels, ort::tensor_over(*memory_, std::span<float>(patches.flatten_patches), pixel_shape));
    // The temporal size is fixed at 1 for a single image.
    std::int64_t grid[] = {1, grid_h, grid_w};
    const std::int64_t grid_shape[] = {1, 3};
    TARNWICK_TRY(ort::Value grid_thw, ort::tensor_over(*memory_, std::span<std::int64_t>(grid), grid_shape));

    const char* const names[] = {"pixel_values", "image_grid_thw"};
    const OrtValue* const inputs[] = {pixels.get(), grid_thw.get()};
    TARNWICK_TRY(std::vector<ort::Value> outputs, vision_session_->run(names, inputs));
    TARNWICK_TRY(ort::FloatTensorView embeddings, ort::read_float_tensor(*outputs.front()));
    return EncodedImage{std::vector<float>(embeddings.data.begin(), embeddings.data.end()),
                        std::move(embeddings.shape),
                        {1, grid_h, grid_w}};
}

}  // namespace tarnwick_core::model
