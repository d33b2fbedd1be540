#pragma once
// Records that declare their fields once and are read and written by one generic helper:
//
//   template <> struct tarnwick::json::Record<ToolCall> {
//       static constexpr std::string_view name = "ToolCall";
//       static constexpr auto fields = std::tuple(field("id", &ToolCall::id), ...);
//   };
//
// A record reads as an object (members by exact name, others skipped unread, a repeated field
// refused, the first missing required field in declared order refused) or as an array of its
// field values in declared order. A record writes as an object of its fields in declared order,
// an absent optional field written as null or, when declared omittable, left out.

#include <tarnwick/json/decode.hpp>
#include <tarnwick/json/encode.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarnwick::json {

enum class Presence {
    required,   // missing: "missing field"; short array: "invalid length"
    optional,   // missing: none; short array: "invalid length"
    defaulted,  // missing or past the end of a short array: the member keeps its initial value
};

// How an absent optional field is written.
enum class WhenAbsent { null, omitted };

// `Codec` reads the member; it is always written by Encode<Member>.
template <class Record, class Member, class Codec>
struct Field {
    std::string_view name;
    Member Record::*member;
    Presence presence;
    WhenAbsent when_absent = WhenAbsent::null;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field read by Decode<Member> (or `Codec`); optional members are optional, others required.
template <class Codec = void, class Record, class Member>
constexpr auto field(std::string_view name, Member Record::*member) {
    using Chosen = std::conditional_t<std::is_void_v<Codec>, Decode<Member>, Codec>;
    return Field<Record, Member, Chosen>{name, member,
                                         is_optional<Member>::value ? Presence::optional : Presence::required};
}

// A field whose absence leaves the member's initial value.
template <class Codec = void, class Record, class Member>
constexpr auto defaulted(std::string_view name, Member Record::*member) {
    using Chosen = std::conditional_t<std::is_void_v<Codec>, Decode<Member>, Codec>;
    return Field<Record, Member, Chosen>{name, member, Presence::defaulted};
}

// An optional field whose key is left out when it is written absent; read as field() reads it.
template <class Codec = void, class Record, class Member>
constexpr auto omittable(std::string_view name, Member Record::*member) {
    static_assert(is_optional<Member>::value, "only an optional field can be left out");
    using Chosen = std::conditional_t<std::is_void_v<Codec>, Decode<Member>, Codec>;
    return Field<Record, Member, Chosen>{name, member, Presence::optional, WhenAbsent::omitted};
}

// Specialised by each record: `name` and the tuple `fields` in declared order.
template <class T>
struct Record;

template <class T>
concept DeclaredRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T, std::size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).name...};
}

template <class T, std::size_t... I>
constexpr auto field_presence(std::index_sequence<I...>) {
    return std::array<Presence, sizeof...(I)>{std::get<I>(Record<T>::fields).presence...};
}

template <class Record_, class Member, class Codec>
bool read_field(Reader& r, Record_& out, const Field<Record_, Member, Codec>& f) {
    return Codec::read(r, out.*(f.member));
}

// Reads field `index` through a table with one reader per field.
template <class T, std::size_t... I>
bool read_field_at(Reader& r, T& out, std::size_t index, std::index_sequence<I...>) {
    using FieldReader = bool (*)(Reader&, T&);
    static constexpr FieldReader readers[] = {
        [](Reader& reader, T& record) { return read_field(reader, record, std::get<I>(Record<T>::fields)); }...};
    return readers[index](r, out);
}

template <class T>
bool read_record_object(Reader& r, T& out) {
    constexpr std::size_t n = field_count<T>;
    static_assert(n <= 32, "records hold at most 32 fields");
    constexpr auto indexes = std::make_index_sequence<n>{};
    constexpr auto names = field_names<T>(indexes);
    constexpr auto presence = field_presence<T>(indexes);
    std::uint32_t seen = 0;
    Reader::Object object;
    for (;;) {
        bool has = false;
        std::string_view key;
        if (!r.next_key(object, has, key)) return false;
        if (!has) break;
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (names[i] == key) {
                index = i;
                break;
            }
        }
        if (index == n) {
            if (!r.object_colon()) return false;
            r.push_key(key);
            const bool ok = r.skip_value();
            r.pop_path();
            if (!ok) return false;
            continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) return r.fail_data(fmt::format("duplicate field `{}`", names[index]));
        seen |= bit;
        if (!r.object_colon()) return false;
        r.push_key(names[index]);
        const bool ok = read_field_at(r, out, index, indexes);
        r.pop_path();
        if (!ok) return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (presence[i] == Presence::required && !(seen & (std::uint32_t{1} << i))) {
            return r.fail_data(fmt::format("missing field `{}`", names[i]));
        }
    }
    return true;
}

template <class T>
bool read_record_array(Reader& r, T& out) {
    constexpr std::size_t n = field_count<T>;
    constexpr auto indexes = std::make_index_sequence<n>{};
    constexpr auto presence = field_presence<T>(indexes);
    Reader::Sequence sequence;
    for (std::size_t i = 0; i < n; ++i) {
        bool has = false;
        if (!r.next_element(sequence, has)) return false;
        if (!has) {
            if (presence[i] == Presence::defaulted) continue;
            return r.fail_data(
                fmt::format("invalid length {}, expected struct {} with {} elements", i, Record<T>::name, n));
        }
        r.push_index(sequence.index++);
        const bool ok = read_field_at(r, out, i, indexes);
        r.pop_path();
        if (!ok) return false;
    }
    return true;
}

template <class Record_, class Member, class Codec>
void write_member(Writer& w, const Record_& record, const Field<Record_, Member, Codec>& f) {
    const Member& value = record.*(f.member);
    if constexpr (is_optional<Member>::value) {
        if (!value && f.when_absent == WhenAbsent::omitted) return;
    }
    w.key(f.name);
    Encode<Member>::write(w, value);
}

template <class T, std::size_t... I>
void write_record(Writer& w, const T& record, std::index_sequence<I...>) {
    w.begin_object();
    (write_member(w, record, std::get<I>(Record<T>::fields)), ...);
    w.end_object();
}

}  // namespace detail

template <DeclaredRecord T>
struct Decode<T> {
    static bool read(Reader& r, T& out) {
        const int c = r.peek_token();
        if (c < 0) return r.fail_syntax_at_peek(Syntax::eof_while_parsing_value);
        if (c == '{') {
            if (!r.enter_nested()) return false;
            const bool ok = detail::read_record_object(r, out);
            r.leave_nested();
            return r.finish_object(ok);
        }
        if (c == '[') {
            if (!r.enter_nested()) return false;
            const bool ok = detail::read_record_array(r, out);
            r.leave_nested();
            return r.finish_sequence(ok);
        }
        return r.fail_invalid_type(fmt::format("struct {}", Record<T>::name));
    }
};

template <DeclaredRecord T>
struct Encode<T> {
    static void write(Writer& w, const T& record) {
        detail::write_record(w, record, std::make_index_sequence<detail::field_count<T>>{});
    }
};

}  // namespace tarnwick::json
