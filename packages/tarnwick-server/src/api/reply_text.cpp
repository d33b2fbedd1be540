#include <tarnwick_server/api/reply_text.hpp>

#include <tarnwick/json/reader.hpp>

#include <nlohmann/json.hpp>

#include <map>

namespace tarnwick_server::api {
namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";
constexpr std::string_view kFunction = "<function=";
constexpr std::string_view kParameter = "<parameter=";
constexpr std::string_view kParameterClose = "</parameter>";

// Length of the White_Space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && text.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    }
    if (text.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                 // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return b2 >= 0x80 ? 3 : 0;                                          // U+2000-200A, 2028, 2029, 202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                 // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                 // U+3000
    return 0;
}

// Length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        const std::string_view tail = text.substr(text.size() - len);
        if (leading_space(tail) == len) return len;
    }
    return 0;
}

// One JSON value with only white space around it, read strictly and with bounded nesting, so
// no model output can exhaust the stack when the value is read or written back.
std::optional<nlohmann::json> parse_json_value(std::string_view raw) {
    tarnwick::json::Reader reader(raw);
    nlohmann::json value;
    if (!reader.read_dynamic(value) || !reader.finish_document()) return std::nullopt;
    return value;
}

std::string_view between(std::string_view text, std::size_t from, std::size_t to) { return text.substr(from, to - from); }

std::optional<ParsedToolCall> parse_block(std::string_view piece) {
    const std::size_t close = piece.find(kToolCallClose);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view block = piece.substr(0, close);
    const std::size_t function = block.find(kFunction);
    if (function == std::string_view::npos) return std::nullopt;
    const std::string_view rest = block.substr(function + kFunction.size());
    const std::size_t name_end = rest.find('>');
    if (name_end == std::string_view::npos) return std::nullopt;

    std::map<std::string, nlohmann::json, std::less<>> arguments;
    std::string_view region = rest.substr(name_end + 1);
    std::size_t at = region.find(kParameter);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kParameter.size();
        const std::size_t next = region.find(kParameter, start);
        const std::string_view parameter = between(region, start, next == std::string_view::npos ? region.size() : next);
        at = next;

        const std::size_t key_end = parameter.find('>');
        if (key_end == std::string_view::npos) continue;
        const std::size_t value_end = parameter.find(kParameterClose);
        if (value_end == std::string_view::npos || value_end < key_end) continue;
        const std::string_view raw = trim_unicode_whitespace(between(parameter, key_end + 1, value_end));
        auto value = parse_json_value(raw);
        arguments.insert_or_assign(std::string(parameter.substr(0, key_end)),
                                   value ? std::move(*value) : nlohmann::json(std::string(raw)));
    }
    nlohmann::json object = nlohmann::json::object();
    for (auto& [key, value] : arguments) object[key] = std::move(value);
    // Model text may hold bytes that are not UTF-8: they are written replaced, never thrown on.
    return ParsedToolCall{std::string(rest.substr(0, name_end)),
                          object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

SplitReply split_thinking(std::string_view output, bool enable_thinking) {
    const std::size_t end = enable_thinking ? output.find(kThinkClose) : std::string_view::npos;
    if (end == std::string_view::npos) return {std::nullopt, std::string(output)};
    const std::size_t open = output.find(kThinkOpen);
    const std::size_t start = open != std::string_view::npos && open < end ? open + kThinkOpen.size() : 0;
    const std::string_view reasoning = trim_unicode_whitespace(between(output, start, end));
    SplitReply split;
    if (!reasoning.empty()) split.reasoning_content = std::string(reasoning);
    split.content = std::string(trim_unicode_whitespace(output.substr(end + kThinkClose.size())));
    return split;
}

std::vector<ParsedToolCall> parse_tool_calls(std::string_view content) {
    std::vector<ParsedToolCall> calls;
    std::size_t at = content.find(kToolCallOpen);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kToolCallOpen.size();
        const std::size_t next = content.find(kToolCallOpen, start);
        if (auto call = parse_block(between(content, start, next == std::string_view::npos ? content.size() : next))) {
            calls.push_back(std::move(*call));
        }
        at = next;
    }
    return calls;
}

std::string strip_tool_calls(std::string_view content) {
    std::string text(content);
    for (;;) {
        const std::size_t open = text.find(kToolCallOpen);
        if (open == std::string::npos) break;
        const std::size_t close = text.find(kToolCallClose, open + 1);
        if (close == std::string::npos) break;
        text.erase(open, close + kToolCallClose.size() - open);
    }
    return std::string(trim_unicode_whitespace(text));
}

}  // namespace tarnwick_server::api
