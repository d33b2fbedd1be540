// Rendering from the chat records: they are written as template values first. Kept apart from the
// environment setup so that the records' writer is linked only where records are rendered.

#include <tarnwick_core/chat_template/engine.hpp>

namespace tarnwick_core::chat_template {

using tarnwick::Result;

Result<std::string> ChatTemplateEngine::render(const ChatTemplateInput& input) const {
    nlohmann::json messages = nlohmann::json::array();
    for (const ChatMessage& message : input.messages) messages.push_back(to_template_value(message));
    std::optional<nlohmann::json> tools;
    if (input.tools) {
        tools = nlohmann::json::array();
        for (const Tool& tool : *input.tools) tools->push_back(to_template_value(tool));
    }
    return render_values(messages, tools ? &*tools : nullptr, input.add_generation_prompt, input.enable_thinking);
}

}  // namespace tarnwick_core::chat_template
