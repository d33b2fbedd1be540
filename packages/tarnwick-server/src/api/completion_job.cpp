#include <tarnwick_server/api/completion_job.hpp>

#include <tarnwick_server/api/image_input.hpp>

namespace tarnwick_server::api {

tarnwick::Result<std::string> GenerationJob::run(tarnwick_core::inference::InferencePipeline& pipeline,
                                                 const tarnwick_core::inference::TokenCallback& on_piece) const {
    // The decoded image lives for this generation only.
    const std::optional<tarnwick::image::DecodedImage> image = extract_image(messages);
    return pipeline.generate(messages, tools, image ? &*image : nullptr, params, on_piece);
}

}  // namespace tarnwick_server::api
