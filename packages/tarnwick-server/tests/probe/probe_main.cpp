// The server's start-up and HTTP layer over a stand-in model, for tests and load runs that need a
// running process without ONNX graphs: a directory loads, anything else fails with a chain of
// causes. A chat request takes the pipeline lock and holds it for "max_tokens" milliseconds.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/runtime/run_blocking.hpp>
#include <tarnwick_server/startup.hpp>

#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

using namespace tarnwick_server;

struct ProbePipeline {
    int generations = 0;
};
using ProbeState = api::BasicAppState<ProbePipeline>;

class ProbeService final : public ModelService {
public:
    tarnwick::Result<void> load(const std::filesystem::path& model_dir) override {
        struct stat status {};
        if (::stat(model_dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
        return tarnwick::Error::with_context(
            "Failed to load the probe model",
            tarnwick::Error::with_context("Failed to open " + model_dir.native() + "/config.json",
                                          tarnwick::Error("Not a directory (os error 20)")));
    }

    std::shared_ptr<const http::Router> into_router(std::string model_name, runtime::Runtime& runtime) override {
        auto state = std::make_shared<ProbeState>(ProbePipeline{}, std::move(model_name));
        auto& pool = runtime.blocking_pool();
        auto chat = [&pool](std::shared_ptr<ProbeState> app, types::ChatCompletionRequest request,
                            http::ClientGoneProbe) -> boost::asio::awaitable<api::HandlerResult> {
            const auto hold = std::chrono::milliseconds(request.max_tokens.value_or(0));
            auto guard = co_await app->pipeline.async_lock(boost::asio::use_awaitable);
            const int generation = co_await runtime::async_run_blocking(
                pool,
                [&guard, hold] {
                    std::this_thread::sleep_for(hold);
                    return ++guard->generations;
                },
                boost::asio::use_awaitable);
            co_return http::Response::json(
                http::Status::ok, nlohmann::json{{"model", app->model_name}, {"generation", generation}}.dump());
        };
        return api::make_router(state, chat);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    ProbeService service;
    return run_server(args, service);
}
