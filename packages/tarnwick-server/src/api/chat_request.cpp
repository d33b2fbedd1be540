#include <tarnwick_server/api/chat_request.hpp>

namespace tarnwick_server::api {

std::variant<types::ChatCompletionRequest, http::JsonDecodeError> decode_chat_request(std::string_view body) {
    auto read = types::read_chat_completion_request(body);
    if (read) return std::move(read).value();
    const auto& error = read.error();
    // Only a well-formed document of the wrong shape is the client's data error; the rest is syntax.
    const auto kind = error.kind == tarnwick::json::ErrorKind::data ? http::JsonDecodeError::Kind::data
                                                                     : http::JsonDecodeError::Kind::syntax;
    return http::JsonDecodeError{kind, types::request_error_text(error)};
}

}  // namespace tarnwick_server::api
