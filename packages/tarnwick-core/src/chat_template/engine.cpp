/*
 * Builds a chat-template engine from a model directory and renders prompts with it. The template
 * source is chosen in order: chat_template.jinja if anything is at its path, else a string
 * "chat_template" member of tokenizer_config.json, else the built-in default. Each render sets up
 * its own jinja environment with the string-method hook, the items filter and raise_exception,
 * compiles the stored text, and renders it with the messages, tools and flags. Output over
 * kMaxPromptBytes is refused.
 */
#include <tarnwick_core/chat_template/engine.hpp>

#include <tarnwick_core/chat_template/default_template.hpp>

#include "chat_template/template_functions.hpp"

#include <tarnwick/file.hpp>
#include <tarnwick/jinja/environment.hpp>
#include <tarnwick/json/decode.hpp>
#include <tarnwick/quote.hpp>

#include <fmt/format.h>

#include <system_error>

namespace tarnwick_core::chat_template {

namespace jinja = tarnwick::jinja;
namespace fs = std::filesystem;
using tarnwick::Error;
using tarnwick::Result;

namespace {

constexpr const char* kTemplateName = "chat_template";

// Any failure to look (nothing there, a dangling link, no permission) counts as nothing there.
bool something_at(const fs::path& path) {
    std::error_code ec;
    // The error_code overload does not throw, so a failed lookup and a not_found status both give
    // false.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

Error engine_error(const char* context, const jinja::Error& cause) {
    return Error::with_context(context, Error(cause.to_string()));
}

}  // namespace

Result<ChatTemplateEngine> ChatTemplateEngine::from_model_dir(const fs::path& model_dir) {
    const fs::path jinja_file = model_dir / "chat_template.jinja";
    // Once the file is seen, a read failure is returned as an error and does not fall back to the
    // next source.
    if (something_at(jinja_file)) {
        auto text = tarnwick::read_text_file(jinja_file);
        if (!text) {
            return Error::with_context("Failed to read chat template: " + tarnwick::debug_quote(jinja_file.native()),
                                       std::move(text).error());
        }
        return ChatTemplateEngine(std::move(text).value());
    }

    const fs::path config_file = model_dir / "tokenizer_config.json";
    // A missing config is not an error: the default template is used.
    if (!something_at(config_file)) return ChatTemplateEngine(std::string(DEFAULT_CHAT_TEMPLATE));
    TARNWICK_TRY(std::string config_text, tarnwick::read_text_file(config_file));
    auto parsed = tarnwick::json::read_document<nlohmann::json>(config_text);
    // Malformed JSON in an existing config is an error, not a reason to use the default.
    if (!parsed) return Error(parsed.error().to_string());
    const nlohmann::json& config = *parsed;
    // A config that is not an object, or a chat_template that is absent or not a string, falls
    // through to the default.
    if (config.is_object()) {
        const auto it = config.find("chat_template");
        if (it != config.end() && it->is_string()) return ChatTemplateEngine(it->get<std::string>());
    }
    return ChatTemplateEngine(std::string(DEFAULT_CHAT_TEMPLATE));
}

Result<std::string> ChatTemplateEngine::render_values(const nlohmann::json& messages, const nlohmann::json* tools,
                                                      bool add_generation_prompt, bool enable_thinking) const {
    jinja::Environment env;
    env.set_unknown_method_callback(string_method);
    env.add_filter("items", items_filter);
    env.add_function("raise_exception", raise_exception);

    // The template is compiled only here, so from_model_dir accepts text that fails later, at
    // every render.
    if (auto added = env.add_template(kTemplateName, template_); !added) {
        return engine_error("Failed to compile chat template", added.error());
    }
    auto compiled = env.get_template(kTemplateName);
    if (!compiled) return engine_error("Failed to get chat template", compiled.error());

    // The records outlive the rendering, so the values only view them.
    const jinja::Context context{
        {"messages", jinja::Value::borrow_json(messages)},
        {"tools", tools ? jinja::Value::borrow_json(*tools) : jinja::Value(false)},
        {"add_generation_prompt", jinja::Value(add_generation_prompt)},
        {"enable_thinking", jinja::Value(enable_thinking)},
        {"add_vision_id", jinja::Value(true)},
    };
    auto rendered = compiled->render(context);
    if (!rendered) return engine_error("Failed to render chat template", rendered.error());
    // The limit is checked after the whole prompt has been rendered in memory.
    if (rendered->size() > kMaxPromptBytes) {
        return Error::with_context("Failed to render chat template",
                                   Error(fmt::format("rendered prompt of {} bytes exceeds the limit of {} bytes",
                                                     rendered->size(), kMaxPromptBytes)));
    }
    return std::move(rendered).value();
}

}  // namespace tarnwick_core::chat_template
