#pragma once
// The API's routes: the health probe, the model list, and the chat-completion intake in front of
// its handler.

#include <tarnwick_server/http/json_body.hpp>
#include <tarnwick_server/http/response.hpp>
#include <tarnwick_server/http/router.hpp>
#include <tarnwick_server/types.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick_server::api {

// A handler's failure: a status, the error body sent with it, and any headers of its own.
struct ErrorReply {
    http::Status status;
    types::ErrorResponse body;
    std::vector<http::Header> headers = {};
};

// A finished answer (a JSON reply or an event stream), or a failure.
using HandlerResult = std::variant<http::Response, ErrorReply>;

http::Response to_response(HandlerResult result);

// GET /health.
http::Response health();

// GET /v1/models: the one model, created now.
http::Response list_models(std::string_view model_name);

// The record of a chat-completion body, or the finished answer that refuses it. The raw body is
// gone once this returns.
boost::asio::awaitable<std::variant<types::ChatCompletionRequest, http::Response>> read_chat_request(
    http::Request& request);

// The three routes over the shared state. Once the body is read into its record,
// `chat(state, record, client_gone)` is awaited for a HandlerResult.
template <class State, class Chat>
std::shared_ptr<const http::Router> make_router(std::shared_ptr<State> state, Chat chat) {
    auto router = std::make_shared<http::Router>();
    router->route("/v1/chat/completions", http::Method::post,
                  [state, chat = std::move(chat)](http::Request& request) -> boost::asio::awaitable<http::Response> {
                      auto read = co_await read_chat_request(request);
                      if (auto* refusal = std::get_if<http::Response>(&read)) co_return std::move(*refusal);
                      co_return to_response(co_await chat(
                          state, std::get<types::ChatCompletionRequest>(std::move(read)), request.client_gone_probe()));
                  });
    router->route("/v1/models", http::Method::get, [state](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return list_models(state->model_name);
    });
    router->route("/health", http::Method::get,
                  [](http::Request&) -> boost::asio::awaitable<http::Response> { co_return health(); });
    return router;
}

}  // namespace tarnwick_server::api
