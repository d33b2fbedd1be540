// The printed form of values: what `{{ value }}` and the `string` filter write.

#include <tarnwick/jinja/value.hpp>

#include "value/limits.hpp"
#include "value/objects.hpp"

#include <tarnwick/float_text.hpp>
#include <tarnwick/utf8.hpp>

#include <charconv>
#include <cmath>

namespace tarnwick::jinja {

namespace {

// Shortest digits that read back, without an exponent, and ".0" on whole numbers; NaN as Python
// spells it.
void print_float(double f, std::string& out) {
    if (std::isnan(f)) {
        out += "nan";
        return;
    }
    const std::size_t start = out.size();
    out += float_text(f, FloatForm::plain);
    if (std::isfinite(f) && out.find('.', start) == std::string::npos) out += ".0";
}

void print_debug_string(std::string_view s, std::string& out) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < s.size() && out.size() <= kMaxTextBytes;) {
        const char32_t cp = next_code_point_or_byte(s, pos);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    char buf[16];
                    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out.push_back('"');
}

// Inside a sequence or mapping, texts are quoted; below the walk's depth limit, containers show
// as "...".
void print_nested(const Value& v, std::string& out, std::uint32_t depth) {
    if (const auto s = v.as_str()) print_debug_string(*s, out);
    else if (v.is_undefined()) out += "undefined";
    else if (depth >= kMaxWalkDepth && ValueAccess::depth(v) > 0) out += "...";
    else ValueAccess::print(v, out, depth + 1);
}

}  // namespace

void Value::print(std::string& out) const { print(out, 0); }

// A sequence or mapping stops early once the text passes the engine's limit (a list may hold one
// long text a million times, a namespace itself twice): whoever keeps the text finds it too long.
void Value::print(std::string& out, std::uint32_t depth) const {
    switch (repr_) {
        case Repr::Undefined: return;
        case Repr::None: out += "none"; return;
        case Repr::Bool: out += bool_ ? "true" : "false"; return;
        case Repr::Int: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, int_);
            out.append(buf, r.ptr);
            return;
        }
        case Repr::UInt: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, uint_);
            out.append(buf, r.ptr);
            return;
        }
        case Repr::Float: print_float(float_, out); return;
        case Repr::String: out.append(chars_, size_); return;
        case Repr::List:
        case Repr::JsonArray: {
            out.push_back('[');
            const std::size_t n = seq_len();
            for (std::size_t i = 0; i < n && out.size() <= kMaxTextBytes; ++i) {
                if (i) out += ", ";
                print_nested(seq_at(i), out, depth);
            }
            out.push_back(']');
            return;
        }
        case Repr::Map:
        case Repr::JsonObject:
        case Repr::Object: {
            if (repr_ == Repr::Object && static_cast<const Object*>(ptr_)->kind_name() != "namespace") {
                out += '<';
                out += kind_name();
                out += '>';
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [k, v] : map_entries()) {
                if (out.size() > kMaxTextBytes) break;
                if (!first) out += ", ";
                first = false;
                print_nested(k, out, depth);
                out += ": ";
                print_nested(v, out, depth);
            }
            out.push_back('}');
            return;
        }
        case Repr::Callable:
            out += "<callable ";
            out += static_cast<const Callable*>(ptr_)->name();
            out += '>';
            return;
    }
}

std::string Value::to_string() const {
    if (repr_ == Repr::String) return std::string(chars_, size_);
    std::string out;
    print(out);
    return out;
}

}  // namespace tarnwick::jinja
