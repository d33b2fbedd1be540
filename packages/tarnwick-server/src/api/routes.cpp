/*
 * Small route helpers: turning a handler's result into an HTTP response, reading a chat completion
 * request body, and the health and model-list replies. An error reply is sent as JSON with its
 * status and any extra headers, after its message and type are made valid UTF-8.
 */
#include <tarnwick_server/api/routes.hpp>

#include <tarnwick/utf8.hpp>

#include <ctime>

namespace tarnwick_server::api {

http::Response to_response(HandlerResult result) {
    if (auto* response = std::get_if<http::Response>(&result)) return std::move(*response);
    auto& [status, body, headers] = std::get<ErrorReply>(result);
    // A failure message may carry bytes that are not UTF-8 (a path, model text): they go out replaced.
    for (std::string* text : {&body.error.message, &body.error.type}) {
        if (!tarnwick::is_valid_utf8(*text)) *text = tarnwick::lossy_utf8(*text);
    }
    http::Response response = http::Response::json(status, types::to_json(body));
    // Extra headers of the error reply are added after the JSON body is built.
    for (auto& header : headers) response.with_header(header.name, std::move(header.value));
    return response;
}

boost::asio::awaitable<std::variant<types::ChatCompletionRequest, http::Response>> read_chat_request(
    http::Request& request) {
    // A body that cannot be buffered comes back as a ready refusal and is returned unchanged; a
    // body that is buffered but does not read as a request gets refuse_unreadable.
    auto body = co_await http::buffer_json_body(request);
    if (auto* refusal = std::get_if<http::Response>(&body)) co_return std::move(*refusal);
    auto read = types::read_chat_completion_request(std::get<std::string>(body));
    if (!read) co_return http::refuse_unreadable(read.error());
    co_return std::move(read).value();
}

http::Response health() { return http::Response::text(http::Status::ok, "ok"); }

http::Response list_models(std::string_view model_name) {
    types::ModelsResponse models;
    types::ModelInfo& model = models.data.emplace_back();
    model.id = std::string(model_name);
    // created is the current time at each call, so it changes from request to request.
    model.created = static_cast<std::int64_t>(std::time(nullptr));
    return http::Response::json(http::Status::ok, types::to_json(models));
}

}  // namespace tarnwick_server::api
