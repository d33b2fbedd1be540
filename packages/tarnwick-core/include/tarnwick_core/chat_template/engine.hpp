#pragma once
// Turns a conversation into the prompt text through the model's Jinja chat template.

#include <tarnwick_core/chat_template/messages.hpp>

#include <tarnwick/error.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarnwick_core::chat_template {

// What one rendering needs; refers to the caller's records without owning them.
struct ChatTemplateInput {
    std::optional<std::span<const Tool>> tools;
    std::span<const ChatMessage> messages;
    bool add_generation_prompt = true;
    bool enable_thinking = false;
};

// The longest prompt a render may give: eight times the largest request body, far beyond what any
// real template makes of one, and small enough that tokenizing it stays within a few hundred MiB.
inline constexpr std::size_t kMaxPromptBytes = std::size_t{16} << 20;

class ChatTemplateEngine {
public:
    // "chat_template.jinja", else the "chat_template" text of "tokenizer_config.json", else the
    // built-in template. The text is parsed by every render, not here.
    static tarnwick::Result<ChatTemplateEngine> from_model_dir(const std::filesystem::path& model_dir);

    explicit ChatTemplateEngine(std::string template_source) : template_(std::move(template_source)) {}
    const std::string& template_source() const { return template_; }

    // A fresh environment per call; the output is returned exactly as rendered, or refused when it is
    // longer than kMaxPromptBytes.
    tarnwick::Result<std::string> render(const ChatTemplateInput& input) const;

    // As render, over records already written as template values: `messages` a JSON array,
    // `tools` a JSON array or nullptr when absent.
    tarnwick::Result<std::string> render_values(const nlohmann::json& messages, const nlohmann::json* tools,
                                                bool add_generation_prompt, bool enable_thinking) const;

private:
    std::string template_;
};

}  // namespace tarnwick_core::chat_template
