#pragma once
// The chat-completion handler, called once the intake has accepted the body: it runs one
// generation under the pipeline lock and answers with a JSON reply, an event stream, or an error.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/routes.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>
#include <tarnwick_server/types.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tarnwick_server::api {

// `blocking` runs the generation (and anything else that blocks) off the event loops.
boost::asio::awaitable<HandlerResult> chat_completions(std::shared_ptr<AppState> state, runtime::BlockingPool& blocking,
                                                       types::ChatCompletionRequest request);

}  // namespace tarnwick_server::api
