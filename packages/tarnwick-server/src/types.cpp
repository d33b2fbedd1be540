// The JSON forms of the API records: the request as it is read, the replies as they are written.
#include <tarnwick_server/types.hpp>

#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/record.hpp>

#include <tuple>

namespace tarnwick::json {

using namespace tarnwick_server::types;

// The request is the one record here that is read rather than written;
// read_chat_completion_request below turns a body into it. Only model and messages use field.
// Tools, max_tokens, stream, enable_thinking, temperature and top_p use defaulted, and max_tokens
// names its codec, OptionalCodec<UsizeCodec>, explicitly.
template <>
struct Record<ChatCompletionRequest> {
    using T = ChatCompletionRequest;
    static constexpr std::string_view name = "ChatCompletionRequest";
    // Each entry pairs a JSON key with a member pointer; the keys are the wire names and here
    // match the member names.
    static constexpr auto fields =
        std::tuple(field("model", &T::model), field("messages", &T::messages), defaulted("tools", &T::tools),
                   defaulted<OptionalCodec<UsizeCodec>>("max_tokens", &T::max_tokens), defaulted("stream", &T::stream),
                   defaulted("enable_thinking", &T::enable_thinking), defaulted("temperature", &T::temperature),
                   defaulted("top_p", &T::top_p));
};

template <>
struct Record<ResponseFunctionCall> {
    static constexpr std::string_view name = "ResponseFunctionCall";
    // A function call is carried as two keys, name and arguments, and ResponseToolCall nests it
    // under "function".
    static constexpr auto fields =
        std::tuple(field("name", &ResponseFunctionCall::name), field("arguments", &ResponseFunctionCall::arguments));
};

template <>
struct Record<ResponseToolCall> {
    static constexpr std::string_view name = "ResponseToolCall";
    // The "function" key needs the ResponseFunctionCall record, which is specialized above.
    static constexpr auto fields =
        std::tuple(field("id", &ResponseToolCall::id), field("type", &ResponseToolCall::type),
                   field("function", &ResponseToolCall::function));
};

template <>
struct Record<ResponseMessage> {
    static constexpr std::string_view name = "ResponseMessage";
    // role and content use field, while reasoning_content and tool_calls use omittable; that is
    // the only difference between the two pairs.
    static constexpr auto fields =
        std::tuple(field("role", &ResponseMessage::role), field("content", &ResponseMessage::content),
                   omittable("reasoning_content", &ResponseMessage::reasoning_content),
                   omittable("tool_calls", &ResponseMessage::tool_calls));
};

template <>
struct Record<Choice> {
    static constexpr std::string_view name = "Choice";
    // Choice nests a whole ResponseMessage under "message".
    static constexpr auto fields = std::tuple(field("index", &Choice::index), field("message", &Choice::message),
                                              field("finish_reason", &Choice::finish_reason));
};

template <>
struct Record<Usage> {
    static constexpr std::string_view name = "Usage";
    // total_tokens is a stored member like the other two counts; nothing here computes it.
    static constexpr auto fields =
        std::tuple(field("prompt_tokens", &Usage::prompt_tokens), field("completion_tokens", &Usage::completion_tokens),
                   field("total_tokens", &Usage::total_tokens));
};

template <>
struct Record<ChatCompletionResponse> {
    using T = ChatCompletionResponse;
    static constexpr std::string_view name = "ChatCompletionResponse";
    // choices holds Choice records and usage a Usage block; the streaming ChatCompletionChunk
    // below has the same first five keys but no usage.
    static constexpr auto fields =
        std::tuple(field("id", &T::id), field("object", &T::object), field("created", &T::created),
                   field("model", &T::model), field("choices", &T::choices), field("usage", &T::usage));
};

template <>
struct Record<StreamDelta> {
    static constexpr std::string_view name = "StreamDelta";
    // Every key of a stream delta is omittable, unlike any other record in this file.
    static constexpr auto fields =
        std::tuple(omittable("role", &StreamDelta::role), omittable("content", &StreamDelta::content),
                   omittable("reasoning_content", &StreamDelta::reasoning_content));
};

template <>
struct Record<StreamChoice> {
    static constexpr std::string_view name = "StreamChoice";
    static constexpr auto fields =
        std::tuple(field("index", &StreamChoice::index), field("delta", &StreamChoice::delta),
                   field("finish_reason", &StreamChoice::finish_reason));
};

template <>
struct Record<ChatCompletionChunk> {
    using T = ChatCompletionChunk;
    static constexpr std::string_view name = "ChatCompletionChunk";
    static constexpr auto fields =
        std::tuple(field("id", &T::id), field("object", &T::object), field("created", &T::created),
                   field("model", &T::model), field("choices", &T::choices));
};

template <>
struct Record<ErrorDetail> {
    static constexpr std::string_view name = "ErrorDetail";
    // ErrorResponse nests this pair of message and type under "error".
    static constexpr auto fields =
        std::tuple(field("message", &ErrorDetail::message), field("type", &ErrorDetail::type));
};

template <>
struct Record<ErrorResponse> {
    static constexpr std::string_view name = "ErrorResponse";
    static constexpr auto fields = std::tuple(field("error", &ErrorResponse::error));
};

template <>
struct Record<ModelInfo> {
    static constexpr std::string_view name = "ModelInfo";
    static constexpr auto fields =
        std::tuple(field("id", &ModelInfo::id), field("object", &ModelInfo::object),
                   field("created", &ModelInfo::created), field("owned_by", &ModelInfo::owned_by));
};

template <>
struct Record<ModelsResponse> {
    static constexpr std::string_view name = "ModelsResponse";
    // ModelsResponse lists ModelInfo records under "data".
    static constexpr auto fields =
        std::tuple(field("object", &ModelsResponse::object), field("data", &ModelsResponse::data));
};

}  // namespace tarnwick::json

namespace tarnwick_server::types {

// The Record specializations above must be visible wherever the generic reader and writer use
// them. These wrappers are compiled here next to them, and callers go through the wrappers.
tarnwick::json::ReadResult<ChatCompletionRequest> read_chat_completion_request(std::string_view body) {
    return tarnwick::json::read_document<ChatCompletionRequest>(body);
}

void append_json(std::string& out, const ChatCompletionResponse& response) {
    tarnwick::json::append_json(out, response);
}

void append_json(std::string& out, const ChatCompletionChunk& chunk) { tarnwick::json::append_json(out, chunk); }

void append_json(std::string& out, const ModelsResponse& models) { tarnwick::json::append_json(out, models); }

void append_json(std::string& out, const ErrorResponse& failure) { tarnwick::json::append_json(out, failure); }

}  // namespace tarnwick_server::types
