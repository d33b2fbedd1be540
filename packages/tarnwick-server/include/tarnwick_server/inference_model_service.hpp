#pragma once
// The model service of the real model: loads the inference pipeline, then serves it through the
// chat-completion routes, generations running on the runtime's blocking pool.

#include <tarnwick_server/startup.hpp>

#include <tarnwick_core/inference/pipeline.hpp>

#include <optional>

namespace tarnwick_server {

class InferenceModelService final : public ModelService {
public:
    tarnwick::Result<void> load(const std::filesystem::path& model_dir) override;
    std::shared_ptr<const http::Router> into_router(std::string model_name, runtime::Runtime& runtime) override;

private:
    std::optional<tarnwick_core::inference::InferencePipeline> pipeline_;  // loaded, until the routes take it
};

}  // namespace tarnwick_server
