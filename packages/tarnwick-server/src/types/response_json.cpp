/*
 * Serializes chat completion responses, streaming chunks and model listings as JSON into a
 * caller's string. Each public append_json builds one Writer over that string and writes a single
 * top-level object. Nested records go through private write overloads picked by overload
 * resolution; write_list handles arrays and write_head writes the header members a response and a
 * chunk share. A missing optional text becomes null for content and finish_reason, but the key is
 * dropped entirely for reasoning_content, tool_calls and the delta members.
 */
#include <tarnwick_server/types.hpp>

#include <tarnwick/json/writer.hpp>

namespace tarnwick_server::types {
namespace {

using tarnwick::json::Writer;

// Fills the value slot after a key the caller has already written, so the key is always present:
// absent text yields null rather than a missing member.
void write_text_or_null(Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

void write(Writer& w, const ResponseToolCall& call) {
    w.begin_object();
    w.key("id");
    w.string(call.id);
    w.key("type");
    w.string(call.type);
    w.key("function");
    w.begin_object();
    w.key("name");
    w.string(call.function.name);
    w.key("arguments");
    w.string(call.function.arguments);
    w.end_object();
    w.end_object();
}

void write(Writer& w, const ResponseMessage& message) {
    w.begin_object();
    w.key("role");
    w.string(message.role);
    w.key("content");
    write_text_or_null(w, message.content);
    // Unlike content, an absent reasoning_content or tool_calls leaves its key out; an engaged but
    // empty tool_calls vector still writes an empty array.
    if (message.reasoning_content) {
        w.key("reasoning_content");
        w.string(*message.reasoning_content);
    }
    if (message.tool_calls) {
        w.key("tool_calls");
        w.begin_array();
        for (const ResponseToolCall& call : *message.tool_calls) write(w, call);
        w.end_array();
    }
    w.end_object();
}

void write(Writer& w, const Choice& choice) {
    w.begin_object();
    w.key("index");
    w.number(choice.index);
    w.key("message");
    write(w, choice.message);
    w.key("finish_reason");
    write_text_or_null(w, choice.finish_reason);
    w.end_object();
}

void write(Writer& w, const Usage& usage) {
    w.begin_object();
    w.key("prompt_tokens");
    w.number(usage.prompt_tokens);
    w.key("completion_tokens");
    w.number(usage.completion_tokens);
    w.key("total_tokens");
    w.number(usage.total_tokens);
    w.end_object();
}

void write(Writer& w, const StreamDelta& delta) {
    w.begin_object();
    // Pointers to the three optionals let one loop handle them in a fixed order (role, content,
    // reasoning_content); a delta with none set writes an empty object.
    const std::pair<std::string_view, const std::optional<std::string>*> members[] = {
        {"role", &delta.role}, {"content", &delta.content}, {"reasoning_content", &delta.reasoning_content}};
    for (const auto& [name, value] : members) {
        if (!*value) continue;
        w.key(name);
        w.string(**value);
    }
    w.end_object();
}

void write(Writer& w, const StreamChoice& choice) {
    w.begin_object();
    w.key("index");
    w.number(choice.index);
    w.key("delta");
    write(w, choice.delta);
    w.key("finish_reason");
    write_text_or_null(w, choice.finish_reason);
    w.end_object();
}

void write(Writer& w, const ModelInfo& model) {
    w.begin_object();
    w.key("id");
    w.string(model.id);
    w.key("object");
    w.string(model.object);
    w.key("created");
    w.number(model.created);
    w.key("owned_by");
    w.string(model.owned_by);
    w.end_object();
}

// The write overloads for every element type used here are declared above this template, so
// unqualified lookup at its definition finds them.
template <class T>
void write_list(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const T& item : items) write(w, item);
    w.end_array();
}

// The header members shared by a response and a chunk.
template <class T>
void write_head(Writer& w, const T& record) {
    w.key("id");
    w.string(record.id);
    w.key("object");
    w.string(record.object);
    w.key("created");
    w.number(record.created);
    w.key("model");
    w.string(record.model);
}

}  // namespace

void append_json(std::string& out, const ChatCompletionResponse& response) {
    Writer w(out);
    w.begin_object();
    // write_head emits only key and value pairs, so it must come after begin_object, which opens
    // the object those members belong to.
    write_head(w, response);
    w.key("choices");
    write_list(w, response.choices);
    // Usage is written only for a full response; a streaming chunk carries choices alone.
    w.key("usage");
    write(w, response.usage);
    w.end_object();
}

void append_json(std::string& out, const ChatCompletionChunk& chunk) {
    Writer w(out);
    w.begin_object();
    write_head(w, chunk);
    w.key("choices");
    write_list(w, chunk.choices);
    w.end_object();
}

// A model listing has no id, created or model header, only object and a data array of ModelInfo
// entries.
void append_json(std::string& out, const ModelsResponse& models) {
    Writer w(out);
    w.begin_object();
    w.key("object");
    w.string(models.object);
    w.key("data");
    write_list(w, models.data);
    w.end_object();
}

}  // namespace tarnwick_server::types
