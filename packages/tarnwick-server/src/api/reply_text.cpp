/*
 * Pulls structure out of raw model text. split_thinking separates a reasoning section ended by
 * </think> from the reply. parse_tool_calls reads each <tool_call> block into a function name and
 * a JSON object of arguments. strip_tool_calls removes the closed blocks and leaves the plain
 * text. A parameter value that reads as JSON keeps that value; any other value is kept as a
 * string, and the arguments are written back as compact JSON text.
 */
#include <tarnwick_server/api/reply_text.hpp>

#include <tarnwick/json/reader.hpp>
#include <tarnwick/unicode_space.hpp>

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

// One JSON value with only white space around it, read strictly and with bounded nesting, so
// no model output can exhaust the stack when the value is read or written back.
std::optional<nlohmann::json> parse_json_value(std::string_view raw) {
    tarnwick::json::Reader reader(raw);
    nlohmann::json value;
    if (!reader.read_dynamic(value) || !reader.finish_document()) return std::nullopt;
    return value;
}

std::string_view between(std::string_view text, std::size_t from, std::size_t to) {
    return text.substr(from, to - from);
}

// piece is the text after one <tool_call>, up to the next opening tag or the end. A block that
// lacks </tool_call>, <function= or the > that ends the name yields nothing.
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
        const std::string_view parameter =
            between(region, start, next == std::string_view::npos ? region.size() : next);
        at = next;

        const std::size_t key_end = parameter.find('>');
        if (key_end == std::string_view::npos) continue;
        const std::size_t value_end = parameter.find(kParameterClose);
        if (value_end == std::string_view::npos || value_end < key_end) continue;
        const std::string_view raw = tarnwick::trim_white_space(between(parameter, key_end + 1, value_end));
        auto value = parse_json_value(raw);
        // A repeated key keeps its last value.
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

SplitReply split_thinking(std::string_view output, bool enable_thinking) {
    // With thinking disabled, or with no </think> present, the whole output is content and no
    // reasoning is set.
    const std::size_t end = enable_thinking ? output.find(kThinkClose) : std::string_view::npos;
    if (end == std::string_view::npos) return {std::nullopt, std::string(output)};
    const std::size_t open = output.find(kThinkOpen);
    // Reasoning starts after <think> only when that tag comes before </think>; otherwise it starts
    // at the beginning, so plan</think>answer gives reasoning plan and content answer.
    const std::size_t start = open != std::string_view::npos && open < end ? open + kThinkOpen.size() : 0;
    const std::string_view reasoning = tarnwick::trim_white_space(between(output, start, end));
    SplitReply split;
    // Blank reasoning stays unset rather than empty.
    if (!reasoning.empty()) split.reasoning_content = std::string(reasoning);
    split.content = std::string(tarnwick::trim_white_space(output.substr(end + kThinkClose.size())));
    return split;
}

std::vector<ParsedToolCall> parse_tool_calls(std::string_view content) {
    std::vector<ParsedToolCall> calls;
    std::size_t at = content.find(kToolCallOpen);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kToolCallOpen.size();
        const std::size_t next = content.find(kToolCallOpen, start);
        // A block that fails to parse is skipped, so the list can be shorter than the number of
        // opening tags.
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
        // Removal stops at the first opening tag with no close after it, and leaves that tag and
        // all text after it in place.
        const std::size_t close = text.find(kToolCallClose, open + 1);
        if (close == std::string::npos) break;
        text.erase(open, close + kToolCallClose.size() - open);
    }
    return std::string(tarnwick::trim_white_space(text));
}

}  // namespace tarnwick_server::api
