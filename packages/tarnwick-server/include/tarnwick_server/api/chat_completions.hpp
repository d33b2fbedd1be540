#pragma once
// POST /v1/chat/completions: fixes the reply's identity, the generation parameters and the input
// image, then answers with one JSON document or with an event stream; or, when the requests
// already waiting hold the whole of their memory budget, with 503 at once.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/http/request.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>
#include <tarnwick_server/types.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tarnwick_server::api {

// Takes no thread while a request waits for the pipeline lock; images are decoded and
// generations run on `pool`, one at a time.
boost::asio::awaitable<HandlerResult> chat_completions(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                       types::ChatCompletionRequest request,
                                                       http::ClientGoneProbe client_gone);

// 503 with {"error":{"message":...,"type":"server_overloaded"}} and "retry-after".
ErrorReply overloaded();

}  // namespace tarnwick_server::api
