#include <tarnwick_server/api/chat_completions.hpp>

#include <tarnwick_server/api/image_input.hpp>
#include <tarnwick_server/api/non_stream.hpp>
#include <tarnwick_server/api/random_id.hpp>
#include <tarnwick_server/api/stream.hpp>

#include <chrono>

namespace tarnwick_server::api {

boost::asio::awaitable<HandlerResult> chat_completions(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                       types::ChatCompletionRequest request) {
    ReplyIdentity identity{
        .id = "chatcmpl-" + random_uuid(),
        .created = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count(),
        .model = state->model_name,
    };
    // Decoded here, before the pipeline lock is asked for, so it overlaps another generation.
    auto image = extract_image(request.messages);
    GenerationJob job{
        .messages = std::move(request.messages),
        .tools = std::move(request.tools),
        .image = std::move(image),
        .params = {.max_tokens = request.max_tokens.value_or(2048),
                   .enable_thinking = request.enable_thinking.value_or(false)},
    };
    if (request.stream) co_return handle_stream(std::move(state), pool, std::move(job), std::move(identity));
    co_return co_await handle_non_stream(std::move(state), pool, std::move(job), std::move(identity));
}

}  // namespace tarnwick_server::api
