#pragma once
// The chat-completion request as the intake reads it from a buffered body.

#include <tarnwick_server/http/json_body.hpp>
#include <tarnwick_server/types.hpp>

#include <string_view>
#include <variant>

namespace tarnwick_server::api {

// The request record, or why the body is not one (malformed JSON, or JSON of the wrong shape).
std::variant<types::ChatCompletionRequest, http::JsonDecodeError> decode_chat_request(std::string_view body);

}  // namespace tarnwick_server::api
