#pragma once
// The API's routes: the health probe, the model list, and the chat-completion intake in front of
// its handler.

#include <tarnwick_server/http/json_body.hpp>
#include <tarnwick_server/http/response.hpp>
#include <tarnwick_server/http/router.hpp>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick_server::api {

// A handler's failure: a status and a JSON value, sent as the body.
struct ErrorReply {
    http::Status status;
    nlohmann::ordered_json body;
};

// A finished answer (a JSON reply or an event stream), or a failure.
using HandlerResult = std::variant<http::Response, ErrorReply>;

http::Response to_response(HandlerResult result);

// GET /health.
http::Response health();

// GET /v1/models: the one model, created now.
http::Response list_models(std::string_view model_name);

// The three routes over the shared state. `decode(body)` gives the request record or a
// JsonDecodeError; `chat(state, record)` is awaited for a HandlerResult once the intake passed.
template <class State, class Decode, class Chat>
std::shared_ptr<const http::Router> make_router(std::shared_ptr<State> state, Decode decode, Chat chat) {
    auto router = std::make_shared<http::Router>();
    router->route("/v1/chat/completions", http::Method::post,
                  [state, decode = std::move(decode), chat = std::move(chat)](
                      http::Request& request) -> boost::asio::awaitable<http::Response> {
                      auto body = co_await http::buffer_json_body(request);
                      if (auto* refusal = std::get_if<http::Response>(&body)) co_return std::move(*refusal);
                      auto decoded = decode(std::string_view(std::get<std::string>(body)));
                      if (auto* error = std::get_if<http::JsonDecodeError>(&decoded)) {
                          co_return http::refuse_undecodable(*error);
                      }
                      co_return to_response(co_await chat(state, std::move(std::get<0>(decoded))));
                  });
    router->route("/v1/models", http::Method::get,
                  [state](http::Request&) -> boost::asio::awaitable<http::Response> {
                      co_return list_models(state->model_name);
                  });
    router->route("/health", http::Method::get,
                  [](http::Request&) -> boost::asio::awaitable<http::Response> { co_return health(); });
    return router;
}

}  // namespace tarnwick_server::api
