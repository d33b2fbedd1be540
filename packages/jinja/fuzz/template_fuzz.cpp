// Any bytes as a template: compiling and rendering end with the output or one engine error that
// names its kind, the same on a second render, and never crash, leak or run out of stack.
//
// Input: a template source; or, after a first byte 0x01, two bytes of count and then
// "prefix\0opening\0middle\0closing\0suffix", the source being the prefix, count openings, the
// middle, count closings and the suffix, so that deep nesting is one small input away.
#include <tarnwick/jinja/environment.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tarnwick::jinja::CallArgs;
using tarnwick::jinja::Context;
using tarnwick::jinja::Environment;
using tarnwick::jinja::Error;
using tarnwick::jinja::ErrorKind;
using tarnwick::jinja::Result;
using tarnwick::jinja::Value;

void require(bool condition) {
    if (!condition) std::abort();
}

std::string source_of(std::string_view bytes) {
    if (bytes.size() < 3 || bytes[0] != '\x01') return std::string(bytes);
    const std::size_t count =
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8 | static_cast<unsigned char>(bytes[2])) %
        30000;
    bytes.remove_prefix(3);
    std::string_view parts[5];  // prefix, opening, middle, closing, suffix
    for (std::string_view& part : parts) {
        const std::size_t end = bytes.find('\0');
        part = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    }
    const auto& [prefix, opening, middle, closing, suffix] = parts;
    if ((opening.size() + closing.size()) * count > (4u << 20)) return std::string(middle);
    std::string source(prefix);
    for (std::size_t i = 0; i < count; ++i) source += opening;
    source += middle;
    for (std::size_t i = 0; i < count; ++i) source += closing;
    source += suffix;
    return source;
}

// A conversation with tools, as chat templates see one.
const nlohmann::json& values() {
    static const nlohmann::json v = nlohmann::json::parse(R"({
        "messages": [
            {"role": "system", "content": "You are helpful."},
            {"role": "user", "content": [{"type": "text", "text": "What is this?"}, {"type": "image_url", "image_url": {"url": "data:x"}}]},
            {"role": "assistant", "content": "<think>\nlook\n</think>\n\nChecking.", "reasoning_content": "\nlook\n",
             "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "get", "arguments": {"q": "x", "n": [1, 2.5, null]}}}]},
            {"role": "tool", "content": "{\"r\": 1}"},
            {"role": "user", "content": "  Thanks \u3000"}
        ],
        "tools": [{"type": "function", "function": {"name": "get", "description": "<&'>", "parameters": {"type": "object"}}}],
        "add_generation_prompt": true, "enable_thinking": false, "n": -7, "f": 2.5, "big": 18446744073709551615,
        "s": "  Hello, Wörld  ", "xs": [3, 1, 2]
    })");
    return v;
}

Result<Value> string_method(const Value& receiver, std::string_view method, const CallArgs& args) {
    const auto text = receiver.as_str();
    const auto first = args.size() > 0 ? args[0].as_str() : std::nullopt;
    if (text && first && method == "startswith") return Value(text->starts_with(*first));
    if (text && first && method == "endswith") return Value(text->ends_with(*first));
    return Error(ErrorKind::UnknownMethod, "string has no method named " + std::string(method));
}

Result<std::string> render(const std::string& source) {
    Environment env;
    env.set_unknown_method_callback(string_method);
    env.add_function("raise_exception", [](const CallArgs& args) -> Result<Value> {
        TARNWICK_TRY_VOID(args.check(1, 1));
        return Error(ErrorKind::InvalidOperation, args[0].to_string());
    });
    TARNWICK_TRY_VOID(env.add_template("chat_template", source));
    TARNWICK_TRY(auto compiled, env.get_template("chat_template"));
    Context context;
    for (const auto& [name, value] : values().items()) context.set(name, Value::borrow_json(value));
    return compiled.render(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = source_of(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto first = render(source);
    const auto second = render(source);
    require(first.ok() == second.ok());
    if (first) {
        require(*first == *second);
    } else {
        require(!first.error().to_string().empty());
        require(first.error().to_string() == second.error().to_string());
    }
    return 0;
}
