/*
 * Decodes a chat message's content from JSON into MessageContent, which is either plain text or a
 * list of content parts. The reader's value is first buffered whole as a Content tree and then
 * matched. A string becomes the text; a sequence becomes parts only if every item matches;
 * anything else fails with one fixed message. Each item is either an object keyed by "type" or an
 * array whose first entry is the tag. Parts are text, image_url (a URL with an optional detail) or
 * a bare image.
 */
#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/content.hpp>

#include <optional>
#include <utility>

namespace tarnwick_core::chat_template {
namespace {

using tarnwick::json::Content;

// Content parts are matched against the buffered value; why a part does not match is never
// reported, so these only answer yes or no.

std::optional<std::string> text_of(Content& value) {
    // Moves the text out, so the node's string must not be read again; after a failed match
    // nothing rereads the tree, since the read ends in fail_data.
    if (value.kind != Content::Kind::string) return std::nullopt;
    return std::move(value.string);
}

// The one member named `name`; none when it is missing or repeated.
Content* single_member(Content& object, std::string_view name) {
    Content* found = nullptr;
    for (auto& member : object.members) {
        if (member.key != name) continue;
        // A second match means the key is repeated, and that is treated the same as absent, so
        // callers cannot tell a missing key from a repeated one.
        if (found != nullptr) return nullptr;
        found = &member.value;
    }
    return found;
}

// Counts every member with this key, for places where a repeated key must refuse the value rather
// than read as absent.
bool repeats(const Content& object, std::string_view name) {
    int count = 0;
    for (const auto& member : object.members) count += member.key == name ? 1 : 0;
    return count > 1;
}

std::optional<ImageUrl> image_url_of(Content& value) {
    if (value.kind == Content::Kind::map) {
        // Checked first because single_member returns null for a repeated detail, and the
        // optional-detail branch below would take that as no detail at all.
        if (repeats(value, "detail")) return std::nullopt;
        // A missing or repeated url refuses the object; members other than url and detail are
        // never looked at.
        Content* url = single_member(value, "url");
        if (url == nullptr) return std::nullopt;
        ImageUrl out;
        auto url_text = text_of(*url);
        if (!url_text) return std::nullopt;
        out.url = std::move(*url_text);
        // A null detail counts as none; any other detail that is not a string refuses the whole
        // URL.
        if (Content* detail = single_member(value, "detail");
            detail != nullptr && detail->kind != Content::Kind::null) {
            auto detail_text = text_of(*detail);
            if (!detail_text) return std::nullopt;
            out.detail = std::move(*detail_text);
        }
        return out;
    }
    // Array form is exactly [url, detail], where detail is text or null; e.g. ["a.png", null]
    // gives url a.png with no detail.
    if (value.kind == Content::Kind::sequence && value.items.size() == 2) {
        ImageUrl out;
        auto url_text = text_of(value.items[0]);
        if (!url_text) return std::nullopt;
        out.url = std::move(*url_text);
        Content& detail = value.items[1];
        if (detail.kind != Content::Kind::null) {
            auto detail_text = text_of(detail);
            if (!detail_text) return std::nullopt;
            out.detail = std::move(*detail_text);
        }
        return out;
    }
    return std::nullopt;
}

// The variant a tag names: its text or its index.
std::optional<std::size_t> variant_of(const Content& tag) {
    // Names map to indices: text is 0, image_url is 1 and image is 2.
    if (tag.kind == Content::Kind::string) {
        if (tag.string == "text") return 0;
        if (tag.string == "image_url") return 1;
        if (tag.string == "image") return 2;
        return std::nullopt;
    }
    // An unsigned tag 0, 1 or 2 is taken as the index itself; larger values and numbers of any
    // other kind name nothing.
    if (tag.kind == Content::Kind::unsigned_integer && tag.unsigned_integer <= 2) {
        return static_cast<std::size_t>(tag.unsigned_integer);
    }
    return std::nullopt;
}

// Object form takes the variant from a single "type" member, then requires that variant's one
// field to appear once and match; other members are ignored.
std::optional<ContentPart> part_from_object(Content& value) {
    Content* tag = single_member(value, "type");
    if (tag == nullptr) return std::nullopt;
    const auto variant = variant_of(*tag);
    if (!variant) return std::nullopt;
    switch (*variant) {
        case 0: {
            Content* text = single_member(value, "text");
            if (text == nullptr) return std::nullopt;
            auto text_value = text_of(*text);
            if (!text_value) return std::nullopt;
            return ContentPart(TextPart{std::move(*text_value)});
        }
        case 1: {
            Content* image_url = single_member(value, "image_url");
            if (image_url == nullptr) return std::nullopt;
            auto url = image_url_of(*image_url);
            if (!url) return std::nullopt;
            return ContentPart(ImageUrlPart{std::move(*url)});
        }
        // variant_of never yields more than 2, so default is only the image variant, which reads
        // no field.
        default: return ContentPart(ImagePart{});
    }
}

// [tag, fields...] with exactly the variant's fields.
std::optional<ContentPart> part_from_array(Content& value) {
    // An empty array has no tag and matches nothing.
    if (value.items.empty()) return std::nullopt;
    const auto variant = variant_of(value.items[0]);
    if (!variant) return std::nullopt;
    // Counts the fields after the tag; e.g. ["text", "hi"] has 1 and gives TextPart hi, [2] has 0
    // and gives ImagePart, and ["image", "x"] is refused.
    const std::size_t fields = value.items.size() - 1;
    switch (*variant) {
        case 0: {
            if (fields != 1) return std::nullopt;
            auto text = text_of(value.items[1]);
            if (!text) return std::nullopt;
            return ContentPart(TextPart{std::move(*text)});
        }
        case 1: {
            if (fields != 1) return std::nullopt;
            auto url = image_url_of(value.items[1]);
            if (!url) return std::nullopt;
            return ContentPart(ImageUrlPart{std::move(*url)});
        }
        default:
            if (fields != 0) return std::nullopt;
            return ContentPart(ImagePart{});
    }
}

// Strings, numbers and other scalars are never parts.
std::optional<ContentPart> part_of(Content& value) {
    if (value.kind == Content::Kind::map) return part_from_object(value);
    if (value.kind == Content::Kind::sequence) return part_from_array(value);
    return std::nullopt;
}

}  // namespace
}  // namespace tarnwick_core::chat_template

namespace tarnwick::json {

// Buffers the whole value first so it can be tested against each variant in turn.
bool Decode<tarnwick_core::chat_template::MessageContent>::read(Reader& reader,
                                                                tarnwick_core::chat_template::MessageContent& out) {
    using namespace tarnwick_core::chat_template;
    Content value;
    if (!reader.read_content(value)) return false;
    if (value.kind == Content::Kind::string) {
        out = std::move(value.string);
        return true;
    }
    // An empty array matches and yields no parts.
    if (value.kind == Content::Kind::sequence) {
        std::vector<ContentPart> parts;
        parts.reserve(value.items.size());
        // The first item that is not a part ends the loop and falls through to the shared failure
        // below.
        bool all = true;
        for (Content& item : value.items) {
            auto part = part_of(item);
            if (!part) {
                all = false;
                break;
            }
            parts.push_back(std::move(*part));
        }
        if (all) {
            out = std::move(parts);
            return true;
        }
    }
    // Every mismatch, whatever its kind or depth, reports this one message.
    return reader.fail_data("data did not match any variant of untagged enum MessageContent");
}

}  // namespace tarnwick::json
