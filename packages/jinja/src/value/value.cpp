// Making values and reading them: construction, kinds, conversions, elements, members and characters.

#include <tarnwick/jinja/value.hpp>

#include "value/json_view.hpp"
#include "value/limits.hpp"
#include "value/objects.hpp"

#include <tarnwick/utf8.hpp>

#include <algorithm>

namespace tarnwick::jinja {

using json = nlohmann::json;

Value Value::none() {
    Value v;
    v.repr_ = Repr::None;
    return v;
}

// Only values above INT64_MAX are stored as UInt, so 5 given unsigned has the same representation
// as 5 given signed.
Value::Value(std::uint64_t u) noexcept {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        repr_ = Repr::Int;
        int_ = static_cast<std::int64_t>(u);
    } else {
        repr_ = Repr::UInt;
        uint_ = u;
    }
}

namespace {
// The budget of the innermost live scope on this thread; without one, nothing is charged.
thread_local std::shared_ptr<HeldBytesScope::Budget> current_budget;
}  // namespace

// Saves the enclosing scope's budget and installs its own. The destructor puts the saved one back,
// so scopes must end in the reverse order of their creation.
HeldBytesScope::HeldBytesScope() : budget_(std::make_shared<Budget>()), outer_(std::move(current_budget)) {
    current_budget = budget_;
}

HeldBytesScope::~HeldBytesScope() { current_budget = std::move(outer_); }

HeldCharge::HeldCharge(std::size_t bytes) {
    if (!current_budget) return;
    // `std::min` keeps the subtraction from wrapping when `held` already exceeds the limit. For a
    // limit L and `held` = L - 10, a charge of 11 bytes throws and 10 bytes passes.
    if (bytes > kMaxHeldBytes - std::min(kMaxHeldBytes, current_budget->held)) throw HeldBytesExceeded();
    // The charge keeps its own reference, so the budget outlives the scope for as long as charged
    // values exist.
    budget_ = current_budget;
    bytes_ = bytes;
    budget_->held += bytes;
}

Value Value::string(std::string text) {
    // A text built by appending may have twice the room it needs; a long one is held at its size.
    if (text.size() > 4096 && text.capacity() > text.size() + text.size() / 4) text.shrink_to_fit();
    // The charge is taken on capacity, after any shrinking. An append-built text of 10000 bytes in
    // 16384 bytes of room is shrunk first, because 16384 exceeds 12500.
    HeldCharge charge(text.capacity());
    auto owned = std::make_shared<const TextData>(TextData{std::move(text), std::move(charge)});
    // The view is taken after the text has moved into the shared data, because moving a short
    // string can change where its characters live.
    Value v = borrowed_string(owned->text);
    v.owner_ = std::move(owned);
    return v;
}

// Carries no owner: the caller must keep the characters alive for as long as the value is used.
Value Value::borrowed_string(std::string_view text) noexcept {
    Value v;
    v.repr_ = Repr::String;
    v.chars_ = text.data();
    v.size_ = text.size();
    return v;
}

Value Value::list(std::vector<Value> items) {
    std::uint32_t deepest = 0;
    // A list is one level deeper than its deepest item.
    for (const Value& item : items) deepest = std::max(deepest, ValueAccess::depth(item));
    // Charged before anything is built; if the charge throws, no list is made.
    HeldCharge charge(items.capacity() * sizeof(Value));
    auto data = std::make_shared<ListData>(ListData{std::move(items), deepest + 1, std::move(charge)});
    Value v;
    v.repr_ = Repr::List;
    v.ptr_ = data.get();
    v.owner_ = std::move(data);
    return v;
}

Value Value::map(std::vector<std::pair<Value, Value>> entries) {
    // A stable sort keeps equal keys in the order given. Pairs of keys that cannot be compared are
    // ordered by kind, so the sort still has an order between any two keys.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto order = compare(a.first, b.first);
        return order ? *order < 0 : a.first.kind() < b.first.kind();
    });
    // Of equal keys the last one given stays.
    std::vector<std::pair<Value, Value>> unique;
    unique.reserve(entries.size());
    for (auto& e : entries) {
        // Equal keys are adjacent after sorting, so keeping the later value makes
        // [("a",1),("a",2)] give {"a": 2}.
        if (!unique.empty() && unique.back().first == e.first) unique.back().second = std::move(e.second);
        else unique.push_back(std::move(e));
    }
    std::uint32_t deepest = 0;
    for (const auto& [k, item] : unique) deepest = std::max({deepest, ValueAccess::depth(k), ValueAccess::depth(item)});
    HeldCharge charge(unique.capacity() * sizeof(unique[0]));
    auto data = std::make_shared<MapData>(MapData{std::move(unique), deepest + 1, std::move(charge)});
    Value v;
    v.repr_ = Repr::Map;
    v.ptr_ = data.get();
    v.owner_ = std::move(data);
    return v;
}

Value Value::from_json(std::shared_ptr<const json> j) {
    const json& ref = *j;
    // The shared JSON becomes the owner of every value made from it, so the strings and nodes they
    // point into stay alive.
    return JsonValueFactory::make(ref, std::shared_ptr<const void>(std::move(j)));
}

// No owner: the document must outlive every value taken from it.
Value Value::borrow_json(const json& j) { return JsonValueFactory::make(j, nullptr); }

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

Value JsonValueFactory::make(const json& j, const std::shared_ptr<const void>& owner) {
    Value v;
    switch (j.type()) {
        // Booleans and numbers are copied out. Strings, arrays and objects point into the document
        // and carry the owner.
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
        // JSON null, and any other type not matched above, becomes none.
        default: return Value::none();
    }
    v.owner_ = owner;
    return v;
}

// ---- kinds ----

ValueKind Value::kind() const noexcept {
    switch (repr_) {
        case Repr::Undefined: return ValueKind::Undefined;
        case Repr::None: return ValueKind::None;
        case Repr::Bool: return ValueKind::Bool;
        case Repr::Int:
        // Signed and unsigned integers are one kind.
        case Repr::UInt: return ValueKind::Int;
        case Repr::Float: return ValueKind::Float;
        case Repr::String: return ValueKind::String;
        case Repr::List:
        case Repr::JsonArray: return ValueKind::Seq;
        case Repr::Map:
        case Repr::JsonObject: return ValueKind::Map;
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
        case ValueKind::Int:
        case ValueKind::Float: return "number";
        case ValueKind::String: return "string";
        case ValueKind::Seq: return "sequence";
        case ValueKind::Map: return "map";
        case ValueKind::Callable: return "callable";
        // An object names its own kind.
        case ValueKind::Object: return static_cast<const Object*>(ptr_)->kind_name();
    }
    return "value";
}

bool Value::is_true() const noexcept {
    switch (repr_) {
        case Repr::Undefined:
        case Repr::None: return false;
        case Repr::Bool: return bool_;
        case Repr::Int: return int_ != 0;
        // A UInt always holds a value above INT64_MAX, so it is never zero.
        case Repr::UInt: return true;
        case Repr::Float: return float_ != 0.0;
        case Repr::String: return size_ != 0;
        case Repr::List: return !static_cast<const ListData*>(ptr_)->items.empty();
        case Repr::Map: return !static_cast<const MapData*>(ptr_)->entries.empty();
        case Repr::JsonArray:
        case Repr::JsonObject: return !json_->empty();
        case Repr::Object:
        // Objects and callables are always true.
        case Repr::Callable: return true;
    }
    return false;
}

std::optional<bool> Value::as_bool() const noexcept {
    if (repr_ == Repr::Bool) return bool_;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
    if (repr_ == Repr::Int) return int_;
    // Booleans read as 0 and 1, but a UInt has no signed form here.
    if (repr_ == Repr::Bool) return bool_ ? 1 : 0;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
    if (repr_ == Repr::UInt) return uint_;
    // Negative integers and booleans give nullopt.
    if (repr_ == Repr::Int && int_ >= 0) return static_cast<std::uint64_t>(int_);
    return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
    switch (repr_) {
        case Repr::Int: return static_cast<double>(int_);
        // Values above 2^53 may round to the nearest double.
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
        // Each JSON element is made fresh on each call, sharing the array's owner. An index past
        // the end gives undefined.
        return index < json_->size() ? JsonValueFactory::make((*json_)[index], owner_) : Value();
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
        // A JSON object is searched by key; an ordinary map is scanned for string keys equal to
        // `key`.
        const auto it = object.find(key);
        return it == object.end() ? Value() : JsonValueFactory::make(it->second, owner_);
    }
    if (repr_ == Repr::Map) {
        for (const auto& [k, v] : static_cast<const MapData*>(ptr_)->entries) {
            if (k.repr_ == Repr::String && std::string_view(k.chars_, k.size_) == key) return v;
        }
    }
    return Value();
}

Value Value::map_get(const Value& key) const {
    // String keys always take the text lookup. Other keys are matched by equality, and only in an
    // ordinary map, so a JSON object has no non-string keys to find.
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
            // The keys point into the document and share its owner.
            Value key = borrowed_string(k);
            key.owner_ = owner_;
            out.emplace_back(std::move(key), JsonValueFactory::make(v, owner_));
        }
    }
    // An object supplies its own entries; any other kind gives an empty vector.
    if (repr_ == Repr::Object) return static_cast<const Object*>(ptr_)->entries();
    return out;
}

namespace {

// As many as iterating the text visits, bytes that are not UTF-8 one each.
std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    // Counts characters the same way the `iterate` and `get_item` methods step through text.
    for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point_or_byte(s, pos);
    return n;
}

}  // namespace

std::optional<std::size_t> Value::length() const noexcept {
    switch (kind()) {
        // Length is in characters, not bytes.
        case ValueKind::String: return count_chars(std::string_view(chars_, size_));
        case ValueKind::Seq: return seq_len();
        case ValueKind::Map: return map_len();
        default: return std::nullopt;
    }
}

Result<std::vector<Value>> Value::iterate() const {
    std::vector<Value> out;
    switch (kind()) {
        case ValueKind::Undefined:
        case ValueKind::None: return out;
        case ValueKind::Seq: {
            if (repr_ == Repr::List) return static_cast<const ListData*>(ptr_)->items;
            out.reserve(json_->size());
            for (const auto& item : *json_) out.push_back(JsonValueFactory::make(item, owner_));
            return out;
        }
        case ValueKind::Map:
            // Iterating a map gives its keys.
            for (auto& [k, v] : map_entries()) out.push_back(std::move(k));
            return out;
        case ValueKind::String: {
            // One value per character: a long text would take forty times its size.
            const std::string_view s(chars_, size_);
            out.reserve(std::min(s.size(), kMaxItems));
            for (std::size_t pos = 0; pos < s.size();) {
                // One value per character is capped at `kMaxItems`; a longer text is an error
                // rather than a truncated result.
                if (out.size() == kMaxItems) return too_large("text to iterate");
                const std::size_t start = pos;
                next_code_point_or_byte(s, pos);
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
            // Booleans are refused as indexes even though `as_i64` accepts them, so list[true] is
            // undefined.
            if (!index || key.repr_ == Repr::Bool) return Value();
            const auto n = static_cast<std::int64_t>(seq_len());
            // A negative index counts from the end: -1 on three items reads index 2. An index out
            // of range gives undefined, not an error.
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
            // Records where each character starts, so a character index becomes a byte range: in
            // "héllo", index 1 is the two bytes of "é".
            for (std::size_t pos = 0; pos < s.size();) starts.push_back(pos), next_code_point_or_byte(s, pos);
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

}  // namespace tarnwick::jinja
