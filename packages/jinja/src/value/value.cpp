#include <tarnwick/jinja/value.hpp>

#include "value/objects.hpp"
#include "value/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tarnwick::jinja {

using json = nlohmann::json;

namespace {

Value wrap_json(const json& j, const std::shared_ptr<const void>& owner);

}  // namespace

// ---- construction ----

Value Value::none() {
    Value v;
    v.repr_ = Repr::None;
    return v;
}

Value::Value(std::uint64_t u) noexcept {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        repr_ = Repr::Int;
        int_ = static_cast<std::int64_t>(u);
    } else {
        repr_ = Repr::UInt;
        uint_ = u;
    }
}

Value Value::string(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    Value v = borrowed_string(*owned);
    v.owner_ = std::move(owned);
    return v;
}

Value Value::borrowed_string(std::string_view text) noexcept {
    Value v;
    v.repr_ = Repr::String;
    v.chars_ = text.data();
    v.size_ = text.size();
    return v;
}

Value Value::list(std::vector<Value> items) {
    std::uint32_t deepest = 0;
    for (const Value& item : items) deepest = std::max(deepest, ValueAccess::depth(item));
    auto data = std::make_shared<ListData>(ListData{std::move(items), deepest + 1});
    Value v;
    v.repr_ = Repr::List;
    v.ptr_ = data.get();
    v.owner_ = std::move(data);
    return v;
}

Value Value::map(std::vector<std::pair<Value, Value>> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto order = compare(a.first, b.first);
        return order ? *order < 0 : a.first.kind() < b.first.kind();
    });
    // Of equal keys the last one given stays.
    std::vector<std::pair<Value, Value>> unique;
    unique.reserve(entries.size());
    for (auto& e : entries) {
        if (!unique.empty() && unique.back().first == e.first) unique.back().second = std::move(e.second);
        else unique.push_back(std::move(e));
    }
    std::uint32_t deepest = 0;
    for (const auto& [k, item] : unique) deepest = std::max({deepest, ValueAccess::depth(k), ValueAccess::depth(item)});
    auto data = std::make_shared<MapData>(MapData{std::move(unique), deepest + 1});
    Value v;
    v.repr_ = Repr::Map;
    v.ptr_ = data.get();
    v.owner_ = std::move(data);
    return v;
}

Value Value::from_json(std::shared_ptr<const json> j) {
    const json& ref = *j;
    return wrap_json(ref, std::shared_ptr<const void>(std::move(j)));
}

Value Value::borrow_json(const json& j) { return wrap_json(j, nullptr); }

Value Value::from_object(std::shared_ptr<Object> object) {
    Value v;
    v.repr_ = Repr::Object;
    v.ptr_ = object.get();
    v.owner_ = std::move(object);
    return v;
}

Value Value::from_callable(std::shared_ptr<const Callable> callable) {
    Value v;
    v.repr_ = Repr::Callable;
    v.ptr_ = callable.get();
    v.owner_ = std::move(callable);
    return v;
}

// Builds values over JSON nodes; arrays and objects are viewed, not copied.
struct JsonValueFactory {
    static const json* node(const Value& v) {
        return v.repr_ == Value::Repr::JsonArray || v.repr_ == Value::Repr::JsonObject ? v.json_ : nullptr;
    }

    static Value make(const json& j, const std::shared_ptr<const void>& owner) {
        Value v;
        switch (j.type()) {
            case json::value_t::boolean: return Value(j.get<bool>());
            case json::value_t::number_integer: return Value(j.get<std::int64_t>());
            case json::value_t::number_unsigned: return Value(j.get<std::uint64_t>());
            case json::value_t::number_float: return Value(j.get<double>());
            case json::value_t::string: {
                const auto& s = j.get_ref<const std::string&>();
                v.repr_ = Value::Repr::String;
                v.chars_ = s.data();
                v.size_ = s.size();
                break;
            }
            case json::value_t::array:
                v.repr_ = Value::Repr::JsonArray;
                v.json_ = &j;
                break;
            case json::value_t::object:
                v.repr_ = Value::Repr::JsonObject;
                v.json_ = &j;
                break;
            default:
                return Value::none();
        }
        v.owner_ = owner;
        return v;
    }
};

namespace {
Value wrap_json(const json& j, const std::shared_ptr<const void>& owner) { return JsonValueFactory::make(j, owner); }
}  // namespace

// ---- kinds ----

ValueKind Value::kind() const noexcept {
    switch (repr_) {
        case Repr::Undefined: return ValueKind::Undefined;
        case Repr::None: return ValueKind::None;
        case Repr::Bool: return ValueKind::Bool;
        case Repr::Int: case Repr::UInt: return ValueKind::Int;
        case Repr::Float: return ValueKind::Float;
        case Repr::String: return ValueKind::String;
        case Repr::List: case Repr::JsonArray: return ValueKind::Seq;
        case Repr::Map: case Repr::JsonObject: return ValueKind::Map;
        case Repr::Object: return ValueKind::Object;
        case Repr::Callable: return ValueKind::Callable;
    }
    return ValueKind::Undefined;
}

std::string_view Value::kind_name() const noexcept {
    switch (kind()) {
        case ValueKind::Undefined: return "undefined";
        case ValueKind::None: return "none";
        case ValueKind::Bool: return "bool";
        case ValueKind::Int: case ValueKind::Float: return "number";
        case ValueKind::String: return "string";
        case ValueKind::Seq: return "sequence";
        case ValueKind::Map: return "map";
        case ValueKind::Callable: return "callable";
        case ValueKind::Object: return static_cast<const Object*>(ptr_)->kind_name();
    }
    return "value";
}

bool Value::is_true() const noexcept {
    switch (repr_) {
        case Repr::Undefined: case Repr::None: return false;
        case Repr::Bool: return bool_;
        case Repr::Int: return int_ != 0;
        case Repr::UInt: return true;
        case Repr::Float: return float_ != 0.0;
        case Repr::String: return size_ != 0;
        case Repr::List: return !static_cast<const ListData*>(ptr_)->items.empty();
        case Repr::Map: return !static_cast<const MapData*>(ptr_)->entries.empty();
        case Repr::JsonArray: case Repr::JsonObject: return !json_->empty();
        case Repr::Object: case Repr::Callable: return true;
    }
    return false;
}

std::optional<bool> Value::as_bool() const noexcept {
    if (repr_ == Repr::Bool) return bool_;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
    if (repr_ == Repr::Int) return int_;
    if (repr_ == Repr::Bool) return bool_ ? 1 : 0;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
    if (repr_ == Repr::UInt) return uint_;
    if (repr_ == Repr::Int && int_ >= 0) return static_cast<std::uint64_t>(int_);
    return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
    switch (repr_) {
        case Repr::Int: return static_cast<double>(int_);
        case Repr::UInt: return static_cast<double>(uint_);
        case Repr::Float: return float_;
        case Repr::Bool: return bool_ ? 1.0 : 0.0;
        default: return std::nullopt;
    }
}

std::optional<std::string_view> Value::as_str() const noexcept {
    if (repr_ == Repr::String) return std::string_view(chars_, size_);
    return std::nullopt;
}

Object* Value::as_object() const noexcept {
    return repr_ == Repr::Object ? const_cast<Object*>(static_cast<const Object*>(ptr_)) : nullptr;
}

const Callable* Value::as_callable() const noexcept {
    return repr_ == Repr::Callable ? static_cast<const Callable*>(ptr_) : nullptr;
}

// ---- access ----

std::size_t Value::seq_len() const noexcept {
    if (repr_ == Repr::List) return static_cast<const ListData*>(ptr_)->items.size();
    if (repr_ == Repr::JsonArray) return json_->size();
    return 0;
}

Value Value::seq_at(std::size_t index) const {
    if (repr_ == Repr::List) {
        const auto& items = static_cast<const ListData*>(ptr_)->items;
        return index < items.size() ? items[index] : Value();
    }
    if (repr_ == Repr::JsonArray) {
        return index < json_->size() ? wrap_json((*json_)[index], owner_) : Value();
    }
    return Value();
}

std::size_t Value::map_len() const noexcept {
    if (repr_ == Repr::Map) return static_cast<const MapData*>(ptr_)->entries.size();
    if (repr_ == Repr::JsonObject) return json_->size();
    return 0;
}

Value Value::map_get(std::string_view key) const {
    if (repr_ == Repr::JsonObject) {
        const auto& object = json_->get_ref<const json::object_t&>();
        const auto it = object.find(key);
        return it == object.end() ? Value() : wrap_json(it->second, owner_);
    }
    if (repr_ == Repr::Map) {
        for (const auto& [k, v] : static_cast<const MapData*>(ptr_)->entries) {
            if (k.repr_ == Repr::String && std::string_view(k.chars_, k.size_) == key) return v;
        }
    }
    return Value();
}

Value Value::map_get(const Value& key) const {
    if (key.repr_ == Repr::String) return map_get(std::string_view(key.chars_, key.size_));
    if (repr_ == Repr::Map) {
        for (const auto& [k, v] : static_cast<const MapData*>(ptr_)->entries) {
            if (k == key) return v;
        }
    }
    return Value();
}

std::vector<std::pair<Value, Value>> Value::map_entries() const {
    std::vector<std::pair<Value, Value>> out;
    if (repr_ == Repr::Map) return static_cast<const MapData*>(ptr_)->entries;
    if (repr_ == Repr::JsonObject) {
        out.reserve(json_->size());
        for (const auto& [k, v] : json_->get_ref<const json::object_t&>()) {
            Value key = borrowed_string(k);
            key.owner_ = owner_;
            out.emplace_back(std::move(key), wrap_json(v, owner_));
        }
    }
    if (repr_ == Repr::Object) return static_cast<const Object*>(ptr_)->entries();
    return out;
}

std::optional<std::size_t> Value::length() const noexcept {
    switch (kind()) {
        case ValueKind::String: return text::count_chars(std::string_view(chars_, size_));
        case ValueKind::Seq: return seq_len();
        case ValueKind::Map: return map_len();
        default: return std::nullopt;
    }
}

Result<std::vector<Value>> Value::iterate() const {
    std::vector<Value> out;
    switch (kind()) {
        case ValueKind::Undefined: case ValueKind::None: return out;
        case ValueKind::Seq: {
            if (repr_ == Repr::List) return static_cast<const ListData*>(ptr_)->items;
            out.reserve(json_->size());
            for (const auto& item : *json_) out.push_back(wrap_json(item, owner_));
            return out;
        }
        case ValueKind::Map:
            for (auto& [k, v] : map_entries()) out.push_back(std::move(k));
            return out;
        case ValueKind::String: {
            const std::string_view s(chars_, size_);
            out.reserve(s.size());
            for (std::size_t pos = 0; pos < s.size();) {
                const std::size_t start = pos;
                text::decode(s, pos);
                out.push_back(ValueAccess::substring(*this, s.substr(start, pos - start)));
            }
            return out;
        }
        default:
            return Error(ErrorKind::InvalidOperation, "value of type " + std::string(kind_name()) + " is not iterable");
    }
}

Value Value::get_attr(std::string_view name) const {
    if (repr_ == Repr::Object) return static_cast<const Object*>(ptr_)->get_attr(name);
    return map_get(name);
}

Value Value::get_item(const Value& key) const {
    switch (kind()) {
        case ValueKind::Seq: {
            const auto index = key.as_i64();
            if (!index || key.repr_ == Repr::Bool) return Value();
            const auto n = static_cast<std::int64_t>(seq_len());
            const std::int64_t i = *index < 0 ? *index + n : *index;
            return i >= 0 && i < n ? seq_at(static_cast<std::size_t>(i)) : Value();
        }
        case ValueKind::Map: return map_get(key);
        case ValueKind::Object: {
            const auto name = key.as_str();
            return name ? get_attr(*name) : Value();
        }
        case ValueKind::String: {
            const auto index = key.as_i64();
            if (!index || key.repr_ == Repr::Bool) return Value();
            const std::string_view s(chars_, size_);
            std::vector<std::size_t> starts;
            for (std::size_t pos = 0; pos < s.size();) starts.push_back(pos), text::decode(s, pos);
            const auto n = static_cast<std::int64_t>(starts.size());
            const std::int64_t i = *index < 0 ? *index + n : *index;
            if (i < 0 || i >= n) return Value();
            const std::size_t begin = starts[static_cast<std::size_t>(i)];
            const std::size_t end = i + 1 < n ? starts[static_cast<std::size_t>(i + 1)] : s.size();
            return ValueAccess::substring(*this, s.substr(begin, end - begin));
        }
        default: return Value();
    }
}

// ---- printing ----

namespace {

void print_float(double f, std::string& out) {
    if (std::isnan(f)) {
        out += "NaN";
        return;
    }
    if (std::isinf(f)) {
        out += f < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    if (s.find('.') == std::string_view::npos) out += ".0";
}

void print_debug_string(std::string_view s, std::string& out) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = text::decode(s, pos);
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
                    text::encode(cp, out);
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
        case Repr::List: case Repr::JsonArray: {
            out.push_back('[');
            const std::size_t n = seq_len();
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ", ";
                print_nested(seq_at(i), out, depth);
            }
            out.push_back(']');
            return;
        }
        case Repr::Map: case Repr::JsonObject: case Repr::Object: {
            if (repr_ == Repr::Object && static_cast<const Object*>(ptr_)->kind_name() != "namespace") {
                out += '<';
                out += kind_name();
                out += '>';
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [k, v] : map_entries()) {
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

// ---- JSON ----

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

// ---- comparison ----

namespace {

struct Number {
    bool is_float;
    __int128 i;
    double f;
};

std::optional<Number> number_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: return Number{false, *v.as_bool() ? 1 : 0, 0};
        case ValueKind::Int: {
            if (const auto i = v.as_i64()) return Number{false, *i, 0};
            return Number{false, static_cast<__int128>(*v.as_u64()), 0};
        }
        case ValueKind::Float: return Number{true, 0, *v.as_f64()};
        default: return std::nullopt;
    }
}

int compare_numbers(const Number& a, const Number& b) {
    if (!a.is_float && !b.is_float) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    const double x = a.is_float ? a.f : static_cast<double>(a.i);
    const double y = b.is_float ? b.f : static_cast<double>(b.i);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
    const ValueKind ka = a.kind(), kb = b.kind();
    const auto na = number_of(a), nb = number_of(b);
    if (na && nb) {
        if (na->is_float && std::isnan(na->f)) return false;
        if (nb->is_float && std::isnan(nb->f)) return false;
        return compare_numbers(*na, *nb) == 0;
    }
    if (ka != kb) return false;
    switch (ka) {
        case ValueKind::Undefined: case ValueKind::None: return true;
        case ValueKind::String: return *a.as_str() == *b.as_str();
        case ValueKind::Seq: {
            const std::size_t n = a.seq_len();
            if (n != b.seq_len()) return false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!(a.seq_at(i) == b.seq_at(i))) return false;
            }
            return true;
        }
        case ValueKind::Map: {
            if (a.map_len() != b.map_len()) return false;
            for (const auto& [k, v] : a.map_entries()) {
                if (!(b.map_get(k) == v)) return false;
            }
            return true;
        }
        case ValueKind::Object: return a.as_object() == b.as_object();
        case ValueKind::Callable: return a.as_callable() == b.as_callable();
        default: return false;
    }
}

std::optional<int> Value::compare(const Value& a, const Value& b) noexcept {
    const auto na = number_of(a), nb = number_of(b);
    if (na && nb) return compare_numbers(*na, *nb);
    const auto sa = a.as_str(), sb = b.as_str();
    if (sa && sb) {
        const int c = sa->compare(*sb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_seq() && b.is_seq()) {
        const std::size_t n = std::min(a.seq_len(), b.seq_len());
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = compare(a.seq_at(i), b.seq_at(i));
            if (!c) return std::nullopt;
            if (*c != 0) return c;
        }
        return a.seq_len() < b.seq_len() ? -1 : a.seq_len() > b.seq_len() ? 1 : 0;
    }
    return std::nullopt;
}

// ---- namespace objects ----

namespace {
thread_local NamespaceScope* current_namespace_scope = nullptr;
}  // namespace

NamespaceScope::NamespaceScope() : outer_(current_namespace_scope) { current_namespace_scope = this; }

NamespaceScope::~NamespaceScope() {
    current_namespace_scope = outer_;
    for (const auto& made : made_) {
        if (const auto ns = made.lock()) {
            const auto attrs = std::move(ns->attrs_);  // freed here, after the namespace lets go
            ns->attrs_.clear();
        }
    }
}

std::shared_ptr<Namespace> Namespace::make() {
    auto ns = std::make_shared<Namespace>();
    if (current_namespace_scope) current_namespace_scope->made_.push_back(ns);
    return ns;
}

Value Namespace::get_attr(std::string_view name) const {
    for (const auto& [k, v] : attrs_) {
        if (k == name) return v;
    }
    return Value();
}

bool Namespace::set_attr(std::string_view name, Value value) {
    auto it = std::find_if(attrs_.begin(), attrs_.end(), [&](const auto& attr) { return attr.first == name; });
    if (it != attrs_.end()) it->second = std::move(value);
    else attrs_.emplace_back(std::string(name), std::move(value));
    std::uint32_t deepest = 0;
    for (const auto& [k, v] : attrs_) deepest = std::max(deepest, ValueAccess::depth(v));
    depth_ = deepest + 1;
    return true;
}

std::vector<std::pair<Value, Value>> Namespace::entries() const {
    std::vector<std::pair<Value, Value>> out;
    for (const auto& [k, v] : attrs_) out.emplace_back(Value::string(k), v);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return *a.first.as_str() < *b.first.as_str(); });
    return out;
}

// ---- call arguments ----

const Value* CallArgs::kwarg(std::string_view name) const {
    for (std::size_t i = 0; i < kwarg_count_; ++i) {
        if (kwargs_[i].name == name) return &kwargs_[i].value;
    }
    return nullptr;
}

const Value* CallArgs::get(std::size_t index, std::string_view name) const {
    if (index < count_) return &positional_[index];
    return name.empty() ? nullptr : kwarg(name);
}

Result<void> CallArgs::check(std::size_t min, std::size_t max, std::initializer_list<std::string_view> keywords) const {
    for (std::size_t i = 0; i < kwarg_count_; ++i) {
        if (std::find(keywords.begin(), keywords.end(), kwargs_[i].name) == keywords.end()) {
            return Error(ErrorKind::TooManyArguments, "unexpected keyword argument `" + std::string(kwargs_[i].name) + "`");
        }
    }
    return check_positional(min, max);
}

Result<void> CallArgs::check_positional(std::size_t min, std::size_t max) const {
    if (count_ < min) return Error(ErrorKind::MissingArgument);
    if (count_ > max) return Error(ErrorKind::TooManyArguments);
    return {};
}

}  // namespace tarnwick::jinja
