/*
 * Parses a request body into a ChatCompletionRequest, or turns the reader's failure into an HTTP
 * JSON decode error: a data error stays data, any other kind becomes syntax, and the reader's
 * error text goes with it.
 */
#include <tarnwick_server/api/chat_request.hpp>

namespace tarnwick_server::api {

std::variant<types::ChatCompletionRequest, http::JsonDecodeError> decode_chat_request(std::string_view body) {
    auto request = types::read_chat_completion_request(body);
    if (request) return std::move(request).value();
    const auto kind = request.error().kind == tarnwick::json::ErrorKind::data ? http::JsonDecodeError::Kind::data
                                                                               : http::JsonDecodeError::Kind::syntax;
    return http::JsonDecodeError{kind, types::request_error_text(request.error())};
}

}  // namespace tarnwick_server::api
