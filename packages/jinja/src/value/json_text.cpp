// Values written as JSON text, for the `tojson` filter: the project's JSON writer with HTML-safe
// strings, members in the mapping's order.

#include <tarnwick/jinja/value.hpp>

#include "value/json_view.hpp"
#include "value/limits.hpp"
#include "value/objects.hpp"

#include <tarnwick/json/writer.hpp>

#include <nlohmann/json.hpp>

namespace tarnwick::jinja {

using json = nlohmann::json;

namespace {

// Each element starts a line indented by its depth, so a large indent on a deep value is refused
// before that line is written, and a long value once the text has grown past the limit.
struct JsonOut {
    tarnwick::json::Writer writer;
    // The same string the writer appends to; it is read only to measure how far the output has
    // grown.
    const std::string& text;
    // A negative indent is taken as 0 here for the estimates, while the writer receives the indent
    // as given.
    std::size_t indent;

    Result<void> check_room(std::uint32_t depth) const {
        // Room for the line the next element starts: an indent of 4 at depth 9 needs 40 bytes
        // beyond the current text.
        if (text.size() + indent * (depth + 1) > kMaxTextBytes) return too_large("JSON text");
        return {};
    }
    // An escape takes at most six bytes for one.
    Result<void> check_room(std::uint32_t depth, std::string_view string) const {
        TARNWICK_TRY_VOID(check_room(depth));
        // Six bytes for each byte is the worst case, so when that fits, no scan is needed.
        if (text.size() + 6 * string.size() <= kMaxTextBytes) return {};  // fits however it escapes
        std::size_t escaped = string.size();
        // An exact count instead: each character that gets escaped adds five bytes to its one, so
        // "<a>" needs 3 + 10 = 13.
        for (const char c : string) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' ||
                c == '\'')
                escaped += 5;
        }
        if (text.size() + escaped > kMaxTextBytes) return too_large("JSON text");
        return {};
    }
};

// Values viewing JSON are written straight from the nodes, without building values.
Result<void> write_json_node(const json& j, JsonOut& out, std::uint32_t depth) {
    // Every node is checked on entry, scalars included, before anything of it is written.
    TARNWICK_TRY_VOID(out.check_room(depth));
    tarnwick::json::Writer& w = out.writer;
    switch (j.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
        // Kinds with no JSON form are written as null.
        case json::value_t::binary: w.null(); return {};
        case json::value_t::boolean: w.boolean(j.get<bool>()); return {};
        case json::value_t::number_integer: w.number(j.get<std::int64_t>()); return {};
        case json::value_t::number_unsigned: w.number(j.get<std::uint64_t>()); return {};
        case json::value_t::number_float: w.number(j.get<double>()); return {};
        case json::value_t::string:
            TARNWICK_TRY_VOID(out.check_room(depth, j.get_ref<const std::string&>()));
            w.string(j.get_ref<const std::string&>());
            return {};
        case json::value_t::array:
            w.begin_array();
            for (const json& item : j) TARNWICK_TRY_VOID(write_json_node(item, out, depth + 1));
            w.end_array();
            return {};
        case json::value_t::object:
            w.begin_object();
            for (const auto& [key, item] : j.get_ref<const json::object_t&>()) {
                // The key starts the member's line one level deeper, so it is checked at depth+1
                // before it is written.
                TARNWICK_TRY_VOID(out.check_room(depth + 1, key));
                w.key(key);
                TARNWICK_TRY_VOID(write_json_node(item, out, depth + 1));
            }
            w.end_object();
            return {};
    }
    return {};
}

Result<void> write_json_value(const Value& v, JsonOut& out, std::uint32_t depth) {
    // The guard applies only to containers, so scalars at this depth are still written. The object
    // header says only a value holding itself gets this deep, and without the guard its recursion
    // would not end.
    if (depth >= kMaxWalkDepth && ValueAccess::depth(v) > 0) {
        return Error(ErrorKind::InvalidOperation, "value nested too deeply to write as JSON");
    }
    // A value viewing JSON goes to the node writer and skips the depth guard, since its reader
    // bounds the nesting.
    if (const json* node = JsonValueFactory::node(v)) return write_json_node(*node, out, depth);
    TARNWICK_TRY_VOID(out.check_room(depth));
    tarnwick::json::Writer& w = out.writer;
    switch (v.kind()) {
        case ValueKind::Undefined:
        case ValueKind::None: w.null(); return {};
        case ValueKind::Bool: w.boolean(*v.as_bool()); return {};
        case ValueKind::Int:
            // Integers that fit i64 are written signed, and all others unsigned.
            if (const auto i = v.as_i64()) w.number(*i);
            else w.number(*v.as_u64());
            return {};
        case ValueKind::Float: w.number(*v.as_f64()); return {};
        case ValueKind::String:
            TARNWICK_TRY_VOID(out.check_room(depth, *v.as_str()));
            w.string(*v.as_str());
            return {};
        case ValueKind::Seq: {
            const std::size_t n = v.seq_len();
            w.begin_array();
            for (std::size_t i = 0; i < n; ++i) TARNWICK_TRY_VOID(write_json_value(v.seq_at(i), out, depth + 1));
            w.end_array();
            return {};
        }
        case ValueKind::Map:
        case ValueKind::Object: {
            w.begin_object();
            for (const auto& [k, item] : v.map_entries()) {
                // Non-string keys are printed with `to_string`. `printed` is declared first so the
                // view in `key` stays valid, while string keys are viewed in place without a copy.
                const std::string printed = k.is_string() ? std::string() : k.to_string();
                const std::string_view key = k.is_string() ? *k.as_str() : std::string_view(printed);
                TARNWICK_TRY_VOID(out.check_room(depth + 1, key));
                w.key(key);
                TARNWICK_TRY_VOID(write_json_value(item, out, depth + 1));
            }
            w.end_object();
            return {};
        }
        case ValueKind::Callable: return Error(ErrorKind::InvalidOperation, "cannot serialize a callable to JSON");
    }
    return {};
}

}  // namespace

Result<void> Value::write_json(std::string& out, int indent) const {
    JsonOut json_out{tarnwick::json::Writer(out, {tarnwick::json::Escapes::html_safe, indent}), out,
                     indent < 0 ? 0 : static_cast<std::size_t>(indent)};
    TARNWICK_TRY_VOID(write_json_value(*this, json_out, 0));
    // The room checks run before each element, so this final check catches the last element's
    // overrun. It also counts any text `out` held before the call.
    if (out.size() > kMaxTextBytes) return too_large("JSON text");
    return {};
}

}  // namespace tarnwick::jinja
