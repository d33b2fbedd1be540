#pragma once
// The reply of a chat completion as one JSON document: reasoning split from the answer, tool
// calls parsed, token usage; or the 500 error body.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/completion_job.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/http/request.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>
#include <tarnwick_server/types.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick_server::api {

// Awaits the pipeline lock without occupying a thread; with it, prepares the prompt, decodes the
// image and generates on `pool`, and keeps it until the reply body is built. A request whose
// client has gone by its turn gives the lock back without generating.
boost::asio::awaitable<HandlerResult> handle_non_stream(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                        QueuedJob queued, ReplyIdentity identity,
                                                        http::ClientGoneProbe client_gone);

struct TokenUsage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
};

// The response for a finished output text: reasoning split off when thinking is on, tool calls
// taken out of the answer.
types::ChatCompletionResponse build_completion_response(ReplyIdentity identity, std::string_view output,
                                                        bool enable_thinking, TokenUsage usage);

// 500 with {"error":{"message":...,"type":"internal_error"}}.
ErrorReply internal_error(std::string message);

}  // namespace tarnwick_server::api
