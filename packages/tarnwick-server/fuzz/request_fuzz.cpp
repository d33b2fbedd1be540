// Any byte sequence gives a request or one error with a message, a kind and a position; reading
// the same bytes from memory and from a trickling stream must agree on the outcome.
#include <tarnwick_server/types.hpp>

#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/record.hpp>

#include <json_test_support.hpp>

#include <cstdint>
#include <string>
#include <string_view>

using tarnwick::json::testing::require;
using tarnwick::json::testing::require_sound_error;
using tarnwick::json::testing::TrickleStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is viewed as text without copying; the first byte is used again below to choose
    // the stream's chunk size.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto request = tarnwick_server::types::read_chat_completion_request(bytes);
    if (request) {
        // Every accepted message and tool is converted to its template value and dumped, so the
        // conversion runs on each record; the output is discarded.
        for (const auto& message : request->messages) (void)to_template_value(message).dump();
        if (request->tools) {
            for (const auto& tool : *request->tools) (void)to_template_value(tool).dump();
        }
    } else {
        // A refusal must be a sound error for these exact bytes, and rendering its path exercises
        // the error formatting.
        require_sound_error(request.error(), bytes);
        (void)request.error().to_string_with_path();
    }

    using Messages = std::vector<tarnwick_core::chat_template::ChatMessage>;
    auto from_memory = tarnwick::json::read_document<Messages>(bytes);
    // The chunk size is 1 to 7 bytes, taken from the first byte; e.g. data[0] = 10 gives 1 + 10 %
    // 7 = 4. Empty input uses 1, since there is no first byte to read.
    TrickleStream stream(std::string(bytes), size == 0 ? 1 : 1 + data[0] % 7);
    tarnwick::json::Reader reader(stream);
    auto from_stream = tarnwick::json::read_document<Messages>(reader);
    // Reading in small chunks must not change the outcome: both readers succeed or fail together,
    // and on failure their kind, message and path are checked to match.
    require(from_memory.ok() == from_stream.ok());
    if (!from_memory) {
        require_sound_error(from_memory.error(), bytes);
        require(from_memory.error().kind == from_stream.error().kind);
        require(from_memory.error().message == from_stream.error().message);
        require(from_memory.error().path.to_string() == from_stream.error().path.to_string());
    } else {
        // After the counts match, the messages are compared one by one through their template
        // values.
        require(from_memory->size() == from_stream->size());
        for (std::size_t i = 0; i < from_memory->size(); ++i) {
            require(to_template_value((*from_memory)[i]) == to_template_value((*from_stream)[i]));
        }
    }
    // Always returns 0; failures are reported only through the require checks.
    return 0;
}
