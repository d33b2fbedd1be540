#pragma once
// The chat-completion request body read into its record, or the refusal's kind and text.

#include <tarnwick_server/http/json_body.hpp>
#include <tarnwick_server/types.hpp>

#include <string_view>
#include <variant>

namespace tarnwick_server::api {

std::variant<types::ChatCompletionRequest, http::JsonDecodeError> decode_chat_request(std::string_view body);

}  // namespace tarnwick_server::api
