/*
 * Reads a chat-completion request body. The Record specialization maps each JSON key onto
 * ChatCompletionRequest, and read_chat_completion_request parses a body with it.
 * request_error_text turns a failed read into text through the error's to_string_with_path.
 */
#include <tarnwick_server/types.hpp>

#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/record.hpp>

#include <tuple>

namespace tarnwick::json {

template <>
struct Record<tarnwick_server::types::ChatCompletionRequest> {
    using T = tarnwick_server::types::ChatCompletionRequest;
    static constexpr std::string_view name = "ChatCompletionRequest";
    // Only model and messages are plain fields; the other six keys use defaulted.
    static constexpr auto fields = std::tuple(
        field("model", &T::model), field("messages", &T::messages), defaulted("tools", &T::tools),
        defaulted<OptionalCodec<UsizeCodec>>("max_tokens", &T::max_tokens), defaulted("stream", &T::stream),
        defaulted("enable_thinking", &T::enable_thinking), defaulted("temperature", &T::temperature),
        defaulted("top_p", &T::top_p));
};

}  // namespace tarnwick::json

namespace tarnwick_server::types {

tarnwick::json::ReadResult<ChatCompletionRequest> read_chat_completion_request(std::string_view body) {
    return tarnwick::json::read_document<ChatCompletionRequest>(body);
}

std::string request_error_text(const tarnwick::json::Error& error) { return error.to_string_with_path(); }

}  // namespace tarnwick_server::types
