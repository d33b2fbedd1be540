/*
 * Loads an inference pipeline from a model directory, then hands it to the HTTP layer. load keeps
 * the pipeline in pipeline_, and into_router moves it into a shared AppState and builds a router
 * whose chat-completion handler runs requests on the runtime's blocking pool. load must have
 * succeeded before into_router is called, and into_router empties pipeline_ again.
 */
#include <tarnwick_server/inference_model_service.hpp>

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/chat_completions.hpp>
#include <tarnwick_server/api/routes.hpp>

namespace tarnwick_server {

using tarnwick_core::inference::InferencePipeline;

tarnwick::Result<void> InferenceModelService::load(const std::filesystem::path& model_dir) {
    auto loaded = InferencePipeline::load(model_dir);
    if (!loaded) return std::move(loaded).error();
    pipeline_.emplace(std::move(loaded).value());
    return {};
}

std::shared_ptr<const http::Router> InferenceModelService::into_router(std::string model_name,
                                                                       runtime::Runtime& runtime) {
    auto state = std::make_shared<api::AppState>(std::move(*pipeline_), std::move(model_name));
    pipeline_.reset();
    auto& pool = runtime.blocking_pool();
    // The handler captures the pool by reference, so the runtime must outlive the router.
    return api::make_router(state, [&pool](std::shared_ptr<api::AppState> s, types::ChatCompletionRequest request,
                                           http::ClientGoneProbe client_gone) {
        return api::chat_completions(std::move(s), pool, std::move(request), std::move(client_gone));
    });
}

}  // namespace tarnwick_server
