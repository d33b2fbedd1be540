/*
 * Each Encode<T> writes one value into a Writer and has no failure path. Optionals and lists write
 * their contents by calling Encode of the element type. append_json adds one compact document to
 * an existing string; to_json does the same into a new string.
 */
#pragma once
// Typed writing: Encode<T>::write(writer, value) for texts, numbers, booleans, lists, optional and
// dynamic values (records are in record.hpp), and append_json / to_json for a whole document.

#include <tarnwick/json/writer.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::json {

template <class T>
struct Encode;

template <>
struct Encode<std::string> {
    static void write(Writer& w, const std::string& value) { w.string(value); }
};

template <>
struct Encode<bool> {
    static void write(Writer& w, bool value) { w.boolean(value); }
};

template <>
struct Encode<std::uint64_t> {
    static void write(Writer& w, std::uint64_t value) { w.number(value); }
};

template <>
struct Encode<std::uint32_t> {
    // The value is widened so that the unsigned 64-bit overload writes it.
    static void write(Writer& w, std::uint32_t value) { w.number(std::uint64_t{value}); }
};

template <>
struct Encode<std::int64_t> {
    static void write(Writer& w, std::int64_t value) { w.number(value); }
};

template <>
struct Encode<float> {
    static void write(Writer& w, float value) { w.number(value); }
};

template <>
struct Encode<double> {
    static void write(Writer& w, double value) { w.number(value); }
};

// A dynamic value, objects in the value's own member order (sorted by name for nlohmann::json,
// insertion order for nlohmann::ordered_json).
template <class Json>
struct DynamicEncode {
    // The switch uses nlohmann::json::value_t for both JSON types because they share that enum.
    // Signed, unsigned and floating numbers each keep their own writer overload, so 5, -5 and 5.0
    // stay distinct.
    static void write(Writer& w, const Json& value) {
        switch (value.type()) {
            case nlohmann::json::value_t::boolean: w.boolean(value.template get<bool>()); return;
            case nlohmann::json::value_t::number_integer: w.number(value.template get<std::int64_t>()); return;
            case nlohmann::json::value_t::number_unsigned: w.number(value.template get<std::uint64_t>()); return;
            case nlohmann::json::value_t::number_float: w.number(value.template get<double>()); return;
            case nlohmann::json::value_t::string:
                // get_ref hands the string to the writer without copying it.
                w.string(value.template get_ref<const typename Json::string_t&>());
                return;
            case nlohmann::json::value_t::array:
                w.begin_array();
                // Arrays and objects recurse once per nesting level, and no depth limit is applied
                // here.
                for (const Json& item : value) write(w, item);
                w.end_array();
                return;
            case nlohmann::json::value_t::object:
                w.begin_object();
                for (auto it = value.begin(); it != value.end(); ++it) {
                    w.key(it.key());
                    write(w, it.value());
                }
                w.end_object();
                return;
            case nlohmann::json::value_t::null:
            case nlohmann::json::value_t::binary:
            // Binary and discarded values have no JSON text of their own, so they come out as
            // null, the same as a real null.
            case nlohmann::json::value_t::discarded: w.null(); return;
        }
    }
};

template <>
struct Encode<nlohmann::json> : DynamicEncode<nlohmann::json> {};

template <>
struct Encode<nlohmann::ordered_json> : DynamicEncode<nlohmann::ordered_json> {};

// none is written as null; a record field may instead leave its key out (record.hpp).
template <class T>
struct Encode<std::optional<T>> {
    // Used for optionals written as values, such as a list item or a non-omittable field; none
    // always becomes the literal null.
    static void write(Writer& w, const std::optional<T>& value) {
        if (value) {
            Encode<T>::write(w, *value);
        } else {
            w.null();
        }
    }
};

template <class T>
struct Encode<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& items) {
        w.begin_array();
        for (const T& item : items) Encode<T>::write(w, item);
        w.end_array();
    }
};

// Appends `value` as one compact document.
template <class T>
void append_json(std::string& out, const T& value) {
    // A Writer is made over out for each call, so values appended in turn follow one another in
    // one string.
    Writer w(out);
    Encode<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace tarnwick::json
