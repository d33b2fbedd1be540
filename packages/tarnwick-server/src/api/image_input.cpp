/*
 * Turns the image URL of a chat message into a decoded image. A data URL is base64-decoded and
 * read from memory, an http or https URL is refused with an error, and any other text is opened as
 * a local file path. extract_image scans the messages in order and loads only the first image part
 * of a user message whose content is a list of parts.
 */
#include <tarnwick_server/api/image_input.hpp>

#include <tarnwick/image/decode.hpp>
#include <tarnwick_server/api/base64.hpp>

#include <filesystem>
#include <string>

namespace tarnwick_server::api {

namespace chat = tarnwick_core::chat_template;

tarnwick::Result<tarnwick::image::DecodedImage> load_image(std::string_view url) {
    if (url.starts_with("data:image")) {
        // Everything after the first comma is taken as the base64 payload; the media type and
        // parameters before it are not read.
        const auto comma = url.find(',');
        if (comma == std::string_view::npos) return tarnwick::Error("Invalid data URL format");
        TARNWICK_TRY(const std::vector<std::uint8_t> bytes, decode_base64(url.substr(comma + 1)));
        return tarnwick::image::load_from_memory(bytes);
    }
    if (url.starts_with("http://") || url.starts_with("https://")) {
        return tarnwick::Error("HTTP image URLs are not supported yet. Use base64 data URLs or local file paths.");
    }
    // A text with a NUL names no file: the shared reader refuses it before the system could open
    // the shorter name.
    return tarnwick::image::open(std::filesystem::path(std::string(url)));
}

std::optional<tarnwick::image::DecodedImage> extract_image(const std::vector<chat::ChatMessage>& messages) {
    for (const chat::ChatMessage& message : messages) {
        if (message.role != "user" || !message.content) continue;
        const auto* parts = std::get_if<std::vector<chat::ContentPart>>(&*message.content);
        if (!parts) continue;
        for (const chat::ContentPart& part : *parts) {
            const auto* image_part = std::get_if<chat::ImageUrlPart>(&part);
            if (!image_part) continue;
            auto image = load_image(image_part->image_url.url);
            if (!image) return std::nullopt;  // dropped without notice
            // The first image part ends the search, so later images, in this message or later
            // ones, are never loaded.
            return std::move(image).value();
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick_server::api
