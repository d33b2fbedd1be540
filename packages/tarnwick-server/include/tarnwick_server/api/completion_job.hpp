#pragma once
// What a chat-completion handler hands to the road that answers it: the reply's identity and the
// one generation it asks for.

#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick_core/chat_template/messages.hpp>
#include <tarnwick_core/inference/pipeline.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_server::api {

// The same in the one response of a reply and in every chunk of its stream.
struct ReplyIdentity {
    std::string id;       // "chatcmpl-" + a random UUID
    std::int64_t created = 0;  // Unix seconds
    std::string model;    // the server's model name
};

struct GenerationJob {
    std::vector<tarnwick_core::chat_template::ChatMessage> messages;
    std::optional<std::vector<tarnwick_core::chat_template::Tool>> tools;
    std::optional<tarnwick::image::DecodedImage> image;
    tarnwick_core::inference::GenerationParams params;

    const tarnwick::image::DecodedImage* image_or_null() const { return image ? &*image : nullptr; }
};

}  // namespace tarnwick_server::api
