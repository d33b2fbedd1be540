#pragma once
// The one input image of a chat request: found in the messages, loaded from a data URL or a
// local file.

#include <tarnwick/error.hpp>
#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick_core/chat_template/messages.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick_server::api {

// Decodes the image a reference names: a "data:image..." URL with a base64 payload (format
// recognised from the content) or a local file path (format from its extension). Web URLs
// are refused, and so is a path holding a NUL byte, which names no file.
tarnwick::Result<tarnwick::image::DecodedImage> load_image(std::string_view url);

// Loads the first "image_url" part of the user messages; the search ends at that part. An
// image that cannot be loaded is dropped: the result is then no image. Decoding can take long:
// it belongs on the generation thread, never on an event loop.
std::optional<tarnwick::image::DecodedImage> extract_image(
    const std::vector<tarnwick_core::chat_template::ChatMessage>& messages);

}  // namespace tarnwick_server::api
