/*
 * Each Decode<T> reads one value through the Reader and returns false on failure; the error itself
 * stays inside the reader. Lists and optionals read their contents by calling Decode of the
 * element type, so nested types need no extra code. read_document runs the top-level Decode, then
 * finish_document, and turns the result into a ReadResult: the value, or the reader's held error.
 */
#pragma once
// Typed reading: Decode<T>::read(reader, out) for texts, numbers, booleans, lists, optional and
// dynamic values (records are in record.hpp), and read_document for a whole document.

#include <tarnwick/json/reader.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnwick::json {

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
    static bool read(Reader& r, std::string& out) { return r.read_string(out, "a string"); }
};

template <>
struct Decode<bool> {
    static bool read(Reader& r, bool& out) { return r.read_bool(out, "a boolean"); }
};

template <>
struct Decode<std::uint64_t> {
    static bool read(Reader& r, std::uint64_t& out) {
        return r.read_unsigned(out, std::numeric_limits<std::uint64_t>::max(), "u64");
    }
};

template <>
struct Decode<std::uint32_t> {
    static bool read(Reader& r, std::uint32_t& out) {
        std::uint64_t value = 0;
        // The bound goes to read_unsigned, so the narrowing cast below cannot truncate. For
        // example, 4294967296 fails with the type named "u32" instead of wrapping to 0.
        if (!r.read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32")) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    }
};

template <>
struct Decode<float> {
    static bool read(Reader& r, float& out) { return r.read_float(out, "f32"); }
};

template <>
struct Decode<nlohmann::json> {
    static bool read(Reader& r, nlohmann::json& out) { return r.read_dynamic(out); }
};

// A machine-word size (named "usize" in errors); held in 64 bits.
struct UsizeCodec {
    // The bound is std::size_t's maximum, so the accepted range is narrower where size_t is 32
    // bits.
    static bool read(Reader& r, std::uint64_t& out) {
        return r.read_unsigned(out, std::numeric_limits<std::size_t>::max(), "usize");
    }
};

// null gives none; anything else is read by `Codec`.
template <class Codec>
struct OptionalCodec {
    template <class T>
    static bool read(Reader& r, std::optional<T>& out) {
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) {
            out.reset();
            return true;
        }
        return Codec::read(r, out.emplace());
    }
};

template <class T>
struct Decode<std::optional<T>> : OptionalCodec<Decode<T>> {};

template <class T>
struct Decode<std::vector<T>> {
    static bool read(Reader& r, std::vector<T>& out) {
        // At the end of input this fails with a syntax error. Any other non-bracket value is
        // consumed and reported as an invalid type. out is cleared only after the bracket has been
        // accepted.
        const int c = r.peek_token();
        if (c < 0) return r.fail_syntax_at_peek(Syntax::eof_while_parsing_value);
        if (c != '[') return r.fail_invalid_type("a sequence");
        if (!r.enter_nested()) return false;
        out.clear();
        Reader::Sequence sequence;
        bool ok = true;
        for (;;) {
            bool has = false;
            if (!r.next_element(sequence, has)) {
                ok = false;
                break;
            }
            if (!has) break;
            r.push_index(sequence.index++);
            // The element is built in place before it is read, so a failed read leaves a partial
            // vector. The path index is pushed first so that errors name it, as in messages[0].
            ok = Decode<T>::read(r, out.emplace_back());
            r.pop_path();
            if (!ok) break;
        }
        // Depth is restored and the closing step runs on every exit, so the held error is placed
        // at the closing position.
        r.leave_nested();
        return r.finish_sequence(ok);
    }
};

// Reads one whole document into a T; only white space may follow it.
template <class T>
ReadResult<T> read_document(Reader& reader) {
    // The value starts value-initialised. Trailing bytes other than white space turn a good read
    // into an error.
    T value{};
    if (Decode<T>::read(reader, value) && reader.finish_document()) return value;
    return reader.take_error();
}

template <class T>
ReadResult<T> read_document(std::string_view bytes) {
    Reader reader(bytes);
    return read_document<T>(reader);
}

}  // namespace tarnwick::json
