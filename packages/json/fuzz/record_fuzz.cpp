// Any byte sequence gives a record or one error with a message, a kind and a position; reading
// the same bytes from memory and from a trickling stream must agree on the outcome, and a record
// that was read must read back from the text it writes as the same record.
#include <tarnwick/json/record.hpp>

#include <json_test_support.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// A text or a list of texts, told apart after the value is buffered.
using TextOrList = std::variant<std::string, std::vector<std::string>>;

// Read and written through the Record<Attachment> specialisation below; detail uses the plain
// field, not the omittable one, unlike Message::attachments.
struct Attachment {
    std::string url;
    std::optional<std::string> detail;
};

struct Circle {
    double radius = 0;
};

struct Square {
    std::uint64_t side = 0;
};

// Tagged by "kind".
using Shape = std::variant<Circle, Square>;

// content is read by the untagged Decode<TextOrList> below. data accepts any JSON value through
// read_dynamic.
struct Message {
    std::string role;
    TextOrList content;
    std::optional<std::vector<Attachment>> attachments;  // left out when absent
    std::optional<std::uint32_t> priority;
    std::optional<nlohmann::json> data;
};

// shape goes through the tagged Decode<Shape> below. The three defaulted fields hold their initial
// values when their keys are absent.
struct Document {
    std::vector<Message> messages;
    std::optional<Shape> shape;
    bool final = false;
    std::optional<float> weight;
    std::optional<std::uint64_t> limit = 10;  // missing: 10; null: none
};

}  // namespace

namespace tarnwick::json {

template <>
struct Record<Attachment> {
    static constexpr std::string_view name = "Attachment";
    static constexpr auto fields = std::tuple(field("url", &Attachment::url), field("detail", &Attachment::detail));
};

template <>
struct Record<Message> {
    static constexpr std::string_view name = "Message";
    static constexpr auto fields = std::tuple(field("role", &Message::role), field("content", &Message::content),
                                              omittable("attachments", &Message::attachments),
                                              field("priority", &Message::priority), field("data", &Message::data));
};

template <>
struct Record<Document> {
    static constexpr std::string_view name = "Document";
    // limit is read with OptionalCodec<UsizeCodec>, so null gives none and a number must fit in a
    // std::size_t.
    static constexpr auto fields = std::tuple(
        field("messages", &Document::messages), field("shape", &Document::shape), defaulted("final", &Document::final),
        defaulted("weight", &Document::weight), defaulted<OptionalCodec<UsizeCodec>>("limit", &Document::limit));
};

template <>
struct Decode<TextOrList> {
    // The whole value is buffered first because the value's kind is known only after it has been
    // read. A list is accepted only when every item is a string: the loop stops at the first other
    // item, and the size check then fails. For example, ["a", 1] keeps 1 text against 2 items. An
    // empty list [] gives an empty list.
    static bool read(Reader& r, TextOrList& out) {
        Content value;
        if (!r.read_content(value)) return false;
        if (value.kind == Content::Kind::string) {
            out = std::move(value.string);
            return true;
        }
        if (value.kind == Content::Kind::sequence) {
            std::vector<std::string> texts;
            for (Content& item : value.items) {
                if (item.kind != Content::Kind::string) break;
                texts.push_back(std::move(item.string));
            }
            if (texts.size() == value.items.size()) {
                out = std::move(texts);
                return true;
            }
        }
        return r.fail_data("data did not match any variant of untagged enum TextOrList");
    }
};

template <>
struct Encode<TextOrList> {
    static void write(Writer& w, const TextOrList& value) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            w.string(*text);
        } else {
            // Index 1 is the std::vector<std::string> alternative.
            Encode<std::vector<std::string>>::write(w, std::get<1>(value));
        }
    }
};

template <>
struct Decode<Shape> {
    // This is a linear search that returns the first member with that name, so with repeated
    // "kind" keys the earlier one decides.
    static const Content* member(const Content& object, std::string_view name) {
        for (const auto& m : object.members) {
            if (m.key == name) return &m.value;
        }
        return nullptr;
    }

    static bool read(Reader& r, Shape& out) {
        Content value;
        if (!r.read_content(value)) return false;
        // A non-object value, or an object without a string "kind", falls through to the data
        // error. Members other than kind and the chosen one are ignored.
        const Content* kind = value.kind == Content::Kind::map ? member(value, "kind") : nullptr;
        if (kind != nullptr && kind->kind == Content::Kind::string) {
            if (kind->string == "circle") {
                const Content* radius = member(value, "radius");
                // The radius must have been buffered as a floating number, so an integer literal
                // such as 1 does not match. A side must be a non-negative integer.
                if (radius != nullptr && radius->kind == Content::Kind::floating) {
                    out = Circle{radius->floating};
                    return true;
                }
            } else if (kind->string == "square") {
                const Content* side = member(value, "side");
                if (side != nullptr && side->kind == Content::Kind::unsigned_integer) {
                    out = Square{side->unsigned_integer};
                    return true;
                }
            }
        }
        return r.fail_data("data did not match any variant of tagged enum Shape");
    }
};

template <>
struct Encode<Shape> {
    static void write(Writer& w, const Shape& shape) {
        w.begin_object();
        w.key("kind");
        // The "kind" key is always written first, then the one member that matches the
        // alternative.
        if (const auto* circle = std::get_if<Circle>(&shape)) {
            w.string("circle");
            w.key("radius");
            w.number(circle->radius);
        } else {
            w.string("square");
            w.key("side");
            w.number(std::get<Square>(shape).side);
        }
        w.end_object();
    }
};

}  // namespace tarnwick::json

namespace {

using tarnwick::json::testing::require;
using tarnwick::json::testing::require_sound_error;
using tarnwick::json::testing::TrickleStream;

// Memory and stream agree; a record read writes a text that reads back as the same record.
template <class T>
void check(std::string_view bytes, std::size_t step) {
    // The same bytes are read twice, once from memory and once through a TrickleStream made with
    // step, and both outcomes must agree.
    auto from_memory = tarnwick::json::read_document<T>(bytes);
    TrickleStream stream(std::string(bytes), step);
    tarnwick::json::Reader reader(stream);
    auto from_stream = tarnwick::json::read_document<T>(reader);
    require(from_memory.ok() == from_stream.ok());
    if (!from_memory) {
        require_sound_error(from_memory.error(), bytes);
        require_sound_error(from_stream.error(), bytes);
        // Kind, message and path must match exactly. Line and column are compared only through
        // require_sound_error against the bytes.
        require(from_memory.error().kind == from_stream.error().kind);
        require(from_memory.error().message == from_stream.error().message);
        require(from_memory.error().path.to_string() == from_stream.error().path.to_string());
        return;
    }
    // Both reads must write the same text. That text must read back and write itself again
    // unchanged, a fixed point after one write; it need not equal the input bytes.
    const std::string written = tarnwick::json::to_json(*from_memory);
    require(written == tarnwick::json::to_json(*from_stream));
    auto again = tarnwick::json::read_document<T>(written);
    require(again.ok());
    require(tarnwick::json::to_json(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The step ranges from 1 to 7 and comes from the first byte; for example, a first byte of 65
    // gives 1 + 2 = 3. Empty input has no first byte, so it uses 1.
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 7;
    // Each input is checked against the typed Document record and against a dynamic value, which
    // accepts any well-formed JSON.
    check<Document>(bytes, step);
    check<nlohmann::json>(bytes, step);
    return 0;
}
