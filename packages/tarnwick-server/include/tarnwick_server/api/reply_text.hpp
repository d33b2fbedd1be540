#pragma once
// What a finished reply text holds: the reasoning, the answer and the tool calls the model wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_server::api {

struct SplitReply {
    std::optional<std::string> reasoning_content;
    std::string content;
};

// With thinking on and a "</think>" in the text: the reasoning before it (from just after a
// "<think>" that precedes it, else from the start) and the answer after it, both trimmed.
SplitReply split_thinking(std::string_view output, bool enable_thinking);

struct ParsedToolCall {
    std::string name;
    std::string arguments;  // compact JSON object, keys in byte order
};

// The <tool_call><function=name><parameter=key>value</parameter>...</tool_call> blocks of the text.
std::vector<ParsedToolCall> parse_tool_calls(std::string_view content);

// The content with every complete tool-call block removed, trimmed.
std::string strip_tool_calls(std::string_view content);

}  // namespace tarnwick_server::api
