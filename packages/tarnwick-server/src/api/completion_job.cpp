/*
 * Runs a queued generation and estimates the heap bytes a waiting job holds, so that the job can
 * be charged against a byte budget. The estimate walks messages, content parts, tool calls and the
 * tool parameter JSON. It adds each heap string's capacity and each vector's capacity-sized block,
 * plus a fixed overhead per block. run decodes an image from the messages only when it is called
 * and passes it to the pipeline.
 */
#include <tarnwick_server/api/completion_job.hpp>

#include <tarnwick_server/api/image_input.hpp>

namespace tarnwick_server::api {
namespace {

namespace chat = tarnwick_core::chat_template;

// What the allocator adds to each block it hands out, about.
constexpr std::size_t block_overhead = 16;

template <class T>
std::size_t block_bytes(std::size_t count) {
    // A count of zero costs nothing. Three 8-byte elements cost 24 + 16 = 40.
    return count == 0 ? 0 : count * sizeof(T) + block_overhead;
}

std::size_t held_bytes(const std::string& text) {
    // Short texts live inside the string itself.
    return text.capacity() <= std::string().capacity() ? 0 : text.capacity() + 1 + block_overhead;
}

std::size_t held_bytes(const std::optional<std::string>& text) { return text ? held_bytes(*text) : 0; }

// Recursion is bounded by the reader's nesting limit.
std::size_t held_bytes(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            const auto& members = value.get_ref<const nlohmann::json::object_t&>();
            // Each member is a tree node: the pair plus the node's links and colour.
            std::size_t bytes = sizeof(members) + block_overhead;
            for (const auto& [key, member] : members) {
                bytes += sizeof(std::pair<const std::string, nlohmann::json>) + 4 * sizeof(void*) + block_overhead;
                bytes += held_bytes(key) + held_bytes(member);
            }
            return bytes;
        }
        case nlohmann::json::value_t::array: {
            const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
            std::size_t bytes = sizeof(elements) + block_overhead + block_bytes<nlohmann::json>(elements.capacity());
            for (const auto& element : elements) bytes += held_bytes(element);
            return bytes;
        }
        case nlohmann::json::value_t::string:
            // A JSON string is charged its string object as a separate block, plus its own heap
            // text.
            return sizeof(std::string) + block_overhead + held_bytes(value.get_ref<const std::string&>());
        // Only the binary container is counted, not the bytes it holds.
        case nlohmann::json::value_t::binary: return sizeof(nlohmann::json::binary_t) + block_overhead;
        // Numbers, booleans and null live inside the node and add nothing.
        default: return 0;
    }
}

std::size_t held_bytes(const chat::ContentPart& part) {
    if (const auto* text = std::get_if<chat::TextPart>(&part)) return held_bytes(text->text);
    if (const auto* image = std::get_if<chat::ImageUrlPart>(&part)) {
        return held_bytes(image->image_url.url) + held_bytes(image->image_url.detail);
    }
    return 0;
}

std::size_t held_bytes(const chat::ChatMessage& message) {
    std::size_t bytes =
        held_bytes(message.role) + held_bytes(message.reasoning_content) + held_bytes(message.tool_call_id);
    if (message.content) {
        if (const auto* text = std::get_if<std::string>(&*message.content)) {
            bytes += held_bytes(*text);
        } else {
            const auto& parts = std::get<std::vector<chat::ContentPart>>(*message.content);
            // The parts vector is charged by capacity, so spare slots count as well.
            bytes += block_bytes<chat::ContentPart>(parts.capacity());
            for (const auto& part : parts) bytes += held_bytes(part);
        }
    }
    if (message.tool_calls) {
        bytes += block_bytes<chat::ToolCall>(message.tool_calls->capacity());
        for (const auto& call : *message.tool_calls) {
            bytes += held_bytes(call.id) + held_bytes(call.type) + held_bytes(call.function.name) +
                     held_bytes(call.function.arguments);
        }
    }
    return bytes;
}

std::size_t held_bytes(const chat::Tool& tool) {
    const auto& function = tool.function;
    return held_bytes(tool.type) + held_bytes(function.name) + held_bytes(function.description) +
           (function.parameters ? held_bytes(*function.parameters) : 0);
}

}  // namespace

tarnwick::Result<std::string> GenerationJob::run(tarnwick_core::inference::InferencePipeline& pipeline,
                                                 const tarnwick_core::inference::TokenCallback& on_piece) const {
    // The decoded image lives for this generation only.
    const std::optional<tarnwick::image::DecodedImage> image = extract_image(messages);
    return pipeline.generate(messages, tools, image ? &*image : nullptr, params, on_piece);
}

std::size_t GenerationJob::held_bytes() const {
    // The message vector's own block, then every message's strings and lists.
    std::size_t bytes = block_bytes<chat::ChatMessage>(messages.capacity());
    for (const auto& message : messages) bytes += api::held_bytes(message);
    if (tools) {
        bytes += block_bytes<chat::Tool>(tools->capacity());
        for (const auto& tool : *tools) bytes += api::held_bytes(tool);
    }
    return bytes;
}

}  // namespace tarnwick_server::api
