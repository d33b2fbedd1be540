#include <tarnwick_core/chat_template/messages.hpp>

#include <tarnwick/json/decode.hpp>

#include <type_traits>

namespace tarnwick_core::chat_template {
namespace {

// nlohmann objects keep their members sorted by name, so every written object comes out in
// byte order whatever order the request gave.

nlohmann::json image_url_value(const ImageUrl& image_url) {
    nlohmann::json out = nlohmann::json::object();
    out["url"] = image_url.url;
    if (image_url.detail) out["detail"] = *image_url.detail;
    return out;
}

nlohmann::json part_value(const ContentPart& part) {
    return std::visit(
        [](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            nlohmann::json out = nlohmann::json::object();
            if constexpr (std::is_same_v<P, TextPart>) {
                out["type"] = "text";
                out["text"] = p.text;
            } else if constexpr (std::is_same_v<P, ImageUrlPart>) {
                out["type"] = "image_url";
                out["image_url"] = image_url_value(p.image_url);
            } else {
                out["type"] = "image";
            }
            return out;
        },
        part);
}

nlohmann::json content_value(const MessageContent& content) {
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    nlohmann::json parts = nlohmann::json::array();
    for (const ContentPart& part : std::get<std::vector<ContentPart>>(content)) parts.push_back(part_value(part));
    return parts;
}

// Replies write a call's arguments as a JSON text, and clients send that text back: a text holding
// one JSON object, read as strictly and within the same limits as a request body, is given to the
// template as that object, so that templates walking the arguments take the server's own calls.
// Any other text stays the text it is.
nlohmann::json arguments_value(const nlohmann::json& arguments) {
    if (!arguments.is_string()) return arguments;
    auto object = tarnwick::json::read_document<nlohmann::json>(arguments.get_ref<const std::string&>());
    if (object && object->is_object()) return std::move(object).value();
    return arguments;
}

nlohmann::json tool_call_value(const ToolCall& call) {
    nlohmann::json function = nlohmann::json::object();
    function["name"] = call.function.name;
    function["arguments"] = arguments_value(call.function.arguments);
    nlohmann::json out = nlohmann::json::object();
    out["id"] = call.id;
    out["type"] = call.type;
    out["function"] = std::move(function);
    return out;
}

}  // namespace

nlohmann::json to_template_value(const ChatMessage& message) {
    nlohmann::json out = nlohmann::json::object();
    out["role"] = message.role;
    if (message.content) out["content"] = content_value(*message.content);
    if (message.reasoning_content) out["reasoning_content"] = *message.reasoning_content;
    if (message.tool_calls) {
        nlohmann::json calls = nlohmann::json::array();
        for (const ToolCall& call : *message.tool_calls) calls.push_back(tool_call_value(call));
        out["tool_calls"] = std::move(calls);
    }
    if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
    return out;
}

nlohmann::json to_template_value(const Tool& tool) {
    nlohmann::json function = nlohmann::json::object();
    function["name"] = tool.function.name;
    if (tool.function.description) function["description"] = *tool.function.description;
    if (tool.function.parameters) function["parameters"] = *tool.function.parameters;
    nlohmann::json out = nlohmann::json::object();
    out["type"] = tool.type;
    out["function"] = std::move(function);
    return out;
}

}  // namespace tarnwick_core::chat_template
