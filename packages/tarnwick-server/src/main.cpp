// tarnwick-server: loads one model directory and serves it over HTTP.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/chat_completions.hpp>
#include <tarnwick_server/api/chat_request.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/startup.hpp>

#include <tarnwick_core/inference/pipeline.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using tarnwick_core::inference::InferencePipeline;
using namespace tarnwick_server;

class PipelineService final : public ModelService {
public:
    tarnwick::Result<void> load(const std::filesystem::path& model_dir) override {
        auto loaded = InferencePipeline::load(model_dir);
        if (!loaded) return std::move(loaded).error();
        pipeline_.emplace(std::move(loaded).value());
        return {};
    }

    std::shared_ptr<const http::Router> into_router(std::string model_name, runtime::Runtime& runtime) override {
        auto state = std::make_shared<api::AppState>(std::move(*pipeline_), std::move(model_name));
        pipeline_.reset();
        auto& pool = runtime.blocking_pool();
        return api::make_router(state, api::decode_chat_request,
                                [&pool](std::shared_ptr<api::AppState> s, types::ChatCompletionRequest request) {
                                    return api::chat_completions(std::move(s), pool, std::move(request));
                                });
    }

private:
    std::optional<InferencePipeline> pipeline_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    PipelineService service;
    return run_server(args, service);
}
