#pragma once
// Values that view JSON nodes: arrays and objects are looked at in place, never copied.

#include <tarnwick/jinja/value.hpp>

#include <nlohmann/json.hpp>

#include <memory>

namespace tarnwick::jinja {

struct JsonValueFactory {
    // The array or object node a value views, or nullptr.
    static const nlohmann::json* node(const Value& v) {
        return v.repr_ == Value::Repr::JsonArray || v.repr_ == Value::Repr::JsonObject ? v.json_ : nullptr;
    }

    // A value over `j`; `owner` keeps the document alive (empty when the caller does).
    static Value make(const nlohmann::json& j, const std::shared_ptr<const void>& owner);
};

}  // namespace tarnwick::jinja
