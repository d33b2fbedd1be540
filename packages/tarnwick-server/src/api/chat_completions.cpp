#include <tarnwick_server/api/chat_completions.hpp>

#include <tarnwick_server/api/non_stream.hpp>
#include <tarnwick_server/api/random_id.hpp>
#include <tarnwick_server/api/stream.hpp>

#include <chrono>

namespace tarnwick_server::api {

ErrorReply overloaded() {
    return ErrorReply{
        .status = http::Status::service_unavailable,
        .body = {.error = {.message = "Too many requests are waiting for the model; retry later",
                           .type = "server_overloaded"}},
        .headers = {{"retry-after", "5"}},
    };
}

boost::asio::awaitable<HandlerResult> chat_completions(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                       types::ChatCompletionRequest request,
                                                       http::ClientGoneProbe client_gone) {
    ReplyIdentity identity{
        .id = "chatcmpl-" + random_uuid(),
        .created = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count(),
        .model = state->model_name,
    };
    // The image is decoded only on the generation thread, once the lock is held: never on this
    // event loop, and never for a request that is still waiting.
    GenerationJob job{
        .messages = std::move(request.messages),
        .tools = std::move(request.tools),
        .params = {.max_tokens = request.max_tokens.value_or(2048),
                   .enable_thinking = request.enable_thinking.value_or(false)},
    };
    // A record that waits keeps no spare room: the reader's growth can leave half of a long list unused.
    job.messages.shrink_to_fit();
    if (job.tools) job.tools->shrink_to_fit();
    auto share = state->waiting_requests.try_take(sizeof(job) + job.held_bytes());
    if (!share) co_return overloaded();
    QueuedJob queued{.job = std::move(job), .share = std::move(*share)};
    if (request.stream) {
        co_return co_await handle_stream(std::move(state), pool, std::move(queued), std::move(identity));
    }
    co_return co_await handle_non_stream(std::move(state), pool, std::move(queued), std::move(identity),
                                         std::move(client_gone));
}

}  // namespace tarnwick_server::api
