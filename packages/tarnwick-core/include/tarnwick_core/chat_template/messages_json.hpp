#pragma once
// How the chat records read themselves from a JSON request body: each is an object of its fields
// or an array of them in declared order; a message's content is a string or a list of parts.

#include <tarnwick_core/chat_template/messages.hpp>

#include <tarnwick/json/record.hpp>

#include <string_view>
#include <tuple>

namespace tarnwick::json {

// A string, or an array whose every element is a content part; anything else fails with
// "data did not match any variant of untagged enum MessageContent".
template <>
struct Decode<tarnwick_core::chat_template::MessageContent> {
    static bool read(Reader& reader, tarnwick_core::chat_template::MessageContent& out);
};

template <>
struct Record<tarnwick_core::chat_template::FunctionCall> {
    using T = tarnwick_core::chat_template::FunctionCall;
    static constexpr std::string_view name = "FunctionCall";
    static constexpr auto fields = std::tuple(field("name", &T::name), field("arguments", &T::arguments));
};

template <>
struct Record<tarnwick_core::chat_template::ToolCall> {
    using T = tarnwick_core::chat_template::ToolCall;
    static constexpr std::string_view name = "ToolCall";
    static constexpr auto fields =
        std::tuple(field("id", &T::id), field("type", &T::type), field("function", &T::function));
};

template <>
struct Record<tarnwick_core::chat_template::ChatMessage> {
    using T = tarnwick_core::chat_template::ChatMessage;
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple(
        field("role", &T::role), field("content", &T::content), field("reasoning_content", &T::reasoning_content),
        field("tool_calls", &T::tool_calls), field("tool_call_id", &T::tool_call_id));
};

template <>
struct Record<tarnwick_core::chat_template::ToolFunction> {
    using T = tarnwick_core::chat_template::ToolFunction;
    static constexpr std::string_view name = "ToolFunction";
    static constexpr auto fields =
        std::tuple(field("name", &T::name), field("description", &T::description), field("parameters", &T::parameters));
};

template <>
struct Record<tarnwick_core::chat_template::Tool> {
    using T = tarnwick_core::chat_template::Tool;
    static constexpr std::string_view name = "Tool";
    static constexpr auto fields = std::tuple(field("type", &T::type), field("function", &T::function));
};

}  // namespace tarnwick::json
