// Values written as JSON text, for the `tojson` filter.

#include <tarnwick/jinja/value.hpp>

#include "value/json_view.hpp"
#include "value/objects.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace tarnwick::jinja {

using json = nlohmann::json;

namespace {

void write_json_string(std::string_view s, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            case '<': esc = "\\u003c"; break;
            case '>': esc = "\\u003e"; break;
            case '&': esc = "\\u0026"; break;
            case '\'': esc = "\\u0027"; break;
            default:
                if (c >= 0x20) continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Shortest round-trip digits; plain decimals for moderate exponents, else "1.5e20" / "1e-7".
void write_json_float(double f, std::string& out) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    digits.push_back(sci[0]);
    if (e > 1) digits.append(sci.substr(2, e - 2));
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - length + 1;  // value = digits * 10^k
    const int kk = length + k;         // position of the decimal point
    if (negative) out.push_back('-');
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
}

void newline_indent(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// Values viewing JSON are written straight from the nodes, without building values.
void write_json_node(const json& j, std::string& out, int indent, int depth) {
    switch (j.type()) {
        case json::value_t::null: case json::value_t::discarded: case json::value_t::binary: out += "null"; return;
        case json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: Value(j.get<std::int64_t>()).print(out); return;
        case json::value_t::number_unsigned: Value(j.get<std::uint64_t>()).print(out); return;
        case json::value_t::number_float: write_json_float(j.get<double>(), out); return;
        case json::value_t::string: write_json_string(j.get_ref<const std::string&>(), out); return;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const json& item : j) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                write_json_node(item, out, indent, depth + 1);
            }
            if (indent >= 0 && !j.empty()) newline_indent(out, indent, depth);
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : j.get_ref<const json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                write_json_string(key, out);
                out += indent >= 0 ? ": " : ":";
                write_json_node(item, out, indent, depth + 1);
            }
            if (indent >= 0 && !j.empty()) newline_indent(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

Result<void> write_json_value(const Value& v, std::string& out, int indent, int depth) {
    if (static_cast<std::uint32_t>(depth) >= kMaxWalkDepth && ValueAccess::depth(v) > 0) {
        return Error(ErrorKind::InvalidOperation, "value nested too deeply to write as JSON");
    }
    if (const json* node = JsonValueFactory::node(v)) {
        write_json_node(*node, out, indent, depth);
        return {};
    }
    switch (v.kind()) {
        case ValueKind::Undefined: case ValueKind::None: out += "null"; return {};
        case ValueKind::Bool: out += *v.as_bool() ? "true" : "false"; return {};
        case ValueKind::Int: v.print(out); return {};
        case ValueKind::Float: write_json_float(*v.as_f64(), out); return {};
        case ValueKind::String: write_json_string(*v.as_str(), out); return {};
        case ValueKind::Seq: {
            const std::size_t n = v.seq_len();
            out.push_back('[');
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out.push_back(',');
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                TARNWICK_TRY_VOID(write_json_value(v.seq_at(i), out, indent, depth + 1));
            }
            if (indent >= 0 && n) newline_indent(out, indent, depth);
            out.push_back(']');
            return {};
        }
        case ValueKind::Map: case ValueKind::Object: {
            const auto entries = v.map_entries();
            out.push_back('{');
            bool first = true;
            for (const auto& [k, item] : entries) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                if (const auto s = k.as_str()) write_json_string(*s, out);
                else write_json_string(k.to_string(), out);
                out += indent >= 0 ? ": " : ":";
                TARNWICK_TRY_VOID(write_json_value(item, out, indent, depth + 1));
            }
            if (indent >= 0 && !entries.empty()) newline_indent(out, indent, depth);
            out.push_back('}');
            return {};
        }
        case ValueKind::Callable:
            return Error(ErrorKind::InvalidOperation, "cannot serialize a callable to JSON");
    }
    return {};
}

}  // namespace

Result<void> Value::write_json(std::string& out, int indent) const { return write_json_value(*this, out, indent, 0); }

}  // namespace tarnwick::jinja
