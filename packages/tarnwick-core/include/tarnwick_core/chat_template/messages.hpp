#pragma once
// The chat records of a request: messages, their content, tool calls and tool definitions.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick_core::chat_template {

struct ImageUrl {
    std::string url;
    std::optional<std::string> detail;
};

struct TextPart {
    std::string text;
};
struct ImageUrlPart {
    ImageUrl image_url;
};
struct ImagePart {};

// Tagged by "type": "text", "image_url", "image" (variant index 0, 1, 2).
using ContentPart = std::variant<TextPart, ImageUrlPart, ImagePart>;

// A JSON string (plain text) or a JSON array of parts.
using MessageContent = std::variant<std::string, std::vector<ContentPart>>;

struct FunctionCall {
    std::string name;
    nlohmann::json arguments;  // whatever was sent, null included; a JSON text stays a text here
};

struct ToolCall {
    std::string id;
    std::string type;
    FunctionCall function;
};

struct ChatMessage {
    std::string role;
    std::optional<MessageContent> content;
    std::optional<std::string> reasoning_content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;
};

struct ToolFunction {
    std::string name;
    std::optional<std::string> description;
    std::optional<nlohmann::json> parameters;
};

struct Tool {
    std::string type;
    ToolFunction function;
};

// The records as the chat template sees them: objects with sorted keys, absent fields left out, and
// a tool call's arguments given as a JSON text of one object written as that object.
nlohmann::json to_template_value(const ChatMessage& message);
nlohmann::json to_template_value(const Tool& tool);

}  // namespace tarnwick_core::chat_template
