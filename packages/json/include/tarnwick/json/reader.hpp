#pragma once
// A one-pass pull reader over JSON bytes held in memory or pulled from a stream through an
// 8,192-byte buffer. It knows white space, literals, numbers, strings, nesting, positions and
// paths; records (see decode.hpp) read themselves through it and never touch bytes.
//
// Every reading step returns false once the reader holds an error; the first error is kept and
// later ones are dropped, so a caller may still run the closing steps of an enclosing container.

#include <tarnwick/json/content.hpp>
#include <tarnwick/json/error.hpp>
#include <tarnwick/json/input_stream.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

// The syntax errors, each with its fixed text (syntax_message).
enum class Syntax : std::uint8_t {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_in_string,
    key_must_be_a_string,
    lone_leading_surrogate,
    unexpected_end_of_hex_escape,
    trailing_comma,
    trailing_characters,
    recursion_limit_exceeded,
};

std::string_view syntax_message(Syntax code);

// A JSON number as read: non-negative integers, negative integers and everything else.
struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_integer = 0;
    std::int64_t signed_integer = 0;
    double floating = 0;
};

// How a number found where another value was expected is described: integer `5`, floating point
// `2.0` (the float in its shortest JSON form).
std::string describe_number(const Number& number);

class Reader {
public:
    static constexpr std::size_t kStreamBufferSize = 8192;
    // Arrays and objects read into records may nest this deep; skipped values are not limited.
    static constexpr int kMaxDepth = 127;

    explicit Reader(std::string_view document);
    explicit Reader(InputStream& stream);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool failed() const { return error_.has_value(); }
    Error take_error();

    // Skips white space and returns the next byte without consuming it, or -1 at the end.
    int peek_token();
    // Consumes the byte peek_token returned.
    void advance();

    // ---- values; `expected` names what the caller wanted, for invalid-type errors
    [[nodiscard]] bool read_string(std::string& out, std::string_view expected);
    [[nodiscard]] bool read_bool(bool& out, std::string_view expected);
    // An integer from 0 to `max`; `type_name` ("u64", "u32", "usize") names the type in errors.
    [[nodiscard]] bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name);
    // Any number, to the nearest float.
    [[nodiscard]] bool read_float(float& out, std::string_view type_name);
    // Any value; objects keep the last of repeated names.
    [[nodiscard]] bool read_dynamic(nlohmann::json& out);
    // Any value, buffered as read (Content).
    [[nodiscard]] bool read_content(Content& out);
    // A well-formed value of any kind and depth, discarded without being built.
    [[nodiscard]] bool skip_value();
    // Consumes the literal null when the next value starts with "n"; is_null tells which.
    [[nodiscard]] bool read_null(bool& is_null);
    // Consumes the value found and fails with "invalid type: {found}, expected {expected}"
    // (or the syntax error met while reading it).
    [[nodiscard]] bool fail_invalid_type(std::string_view expected);

    // ---- containers
    struct Sequence {
        bool first = true;
        std::size_t index = 0;  // of the next element
    };
    struct Object {
        bool first = true;
    };
    // At a peeked "[" or "{": counts one level of nesting and consumes the bracket.
    [[nodiscard]] bool enter_nested();
    void leave_nested() { ++remaining_depth_; }
    // Between elements: has is false at the closing bracket (not consumed).
    [[nodiscard]] bool next_element(Sequence& sequence, bool& has);
    // Between members: reads the next key; `key` stays valid until the next call.
    [[nodiscard]] bool next_key(Object& object, bool& has, std::string_view& key);
    [[nodiscard]] bool object_colon();
    // Consumes the closing bracket. `ok` is whether the contents were read; when they were not,
    // the closing step still runs for its position and the held error is placed there.
    [[nodiscard]] bool finish_sequence(bool ok);
    [[nodiscard]] bool finish_object(bool ok);
    // Only white space may follow the document.
    [[nodiscard]] bool finish_document();

    // ---- path of the value being read
    void push_key(std::string_view key);
    void push_index(std::size_t index);
    void pop_path() { --path_size_; }

    // ---- errors raised by records
    // A data error placed where the enclosing record finishes.
    [[nodiscard]] bool fail_data(std::string message);
    [[nodiscard]] bool fail_syntax_at_peek(Syntax code);

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };

    int peek();
    int next();
    bool refill();
    Position position_before(const char* p) const;
    Position position() const;
    Position peek_position() const;

    bool fail(ErrorKind kind, std::string message, std::optional<Position> where);
    bool fail_at(Syntax code);
    bool fail_at_peek(Syntax code) { return fail_syntax_at_peek(code); }
    bool fail_data_here(std::string message);
    void place_pending_error();

    // At a peeked first letter of null, true or false: consumes the whole word.
    bool take_literal(std::string_view word);
    // One grammar for numbers read and skipped; `out` null skips.
    bool scan_number(Number* out);
    bool finish_float(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out);
    void take_number_byte(int c);
    // The one walk over a value of any kind, built by `Builder` (reader_value.cpp).
    template <class Builder>
    bool read_value(typename Builder::Value& out);

    // After the opening quote: `text` views the string in the document when it holds no escape,
    // else its decoded form in decode_buffer_; either stays valid until the next string.
    bool parse_string(std::string_view& text);
    // After the backslash; the one-letter escapes come from one table.
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex_escape(std::uint16_t& out);
    bool skip_string();
    bool skip_escape();

    const char* begin_;
    const char* cur_;
    const char* end_;
    InputStream* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    bool stream_done_ = false;
    // A stream counts a peeked byte as read when it reports positions.
    bool peeked_ = false;
    // Line and column at begin_ (the stream's earlier buffers).
    std::size_t base_line_ = 1;
    std::size_t base_column_ = 0;

    int remaining_depth_ = kMaxDepth + 1;
    std::optional<Error> error_;
    bool error_awaits_position_ = false;
    bool reading_key_ = false;

    std::vector<PathSegment> path_;
    std::size_t path_size_ = 0;

    std::string decode_buffer_;
    std::string number_text_;
    std::string skip_frames_;
};

}  // namespace tarnwick::json
