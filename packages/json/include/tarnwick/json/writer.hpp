#pragma once
// A compact JSON writer that appends to one string: no spaces, members in the order written.
// Strings escape the quote, the backslash and control characters (\b \t \n \f \r, others \u00xx);
// everything else, the solidus, U+007F and non-ASCII included, is written as is. Floating-point
// numbers take their shortest JSON form (2.0, 0.00001, 1e16; tarnwick/float_text.hpp), and a NaN
// or an infinity, which JSON cannot hold, is written as null. A style may ask for HTML-safe strings
// and for indentation.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::json {

// Which characters strings escape beyond JSON's own.
enum class Escapes {
    json,
    // Also <, >, & and ' (as \u003c, \u003e, \u0026, \u0027), so that the text can stand inside HTML.
    html_safe,
};

// Appends `text` as a JSON string, quotes included.
void append_escaped(std::string& out, std::string_view text, Escapes escapes = Escapes::json);

struct WriterStyle {
    Escapes escapes = Escapes::json;
    // From 0 on: each member and element on a line of its own, indented by this many spaces per
    // level, and ": " after keys; negative: compact.
    int indent = -1;
};

class Writer {
public:
    explicit Writer(std::string& out, WriterStyle style = {}) : out_(out), style_(style) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Starts a member; its value follows.
    void key(std::string_view name);

    void string(std::string_view text) {
        separate();
        append_escaped(out_, text, style_.escapes);
        needs_comma_ = true;
    }
    void number(std::uint64_t value);
    void number(std::int64_t value);
    // The digits of the value's own width: 0.1f is written 0.1.
    void number(double value);
    void number(float value);
    void boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
        needs_comma_ = true;
    }
    void null() {
        separate();
        out_ += "null";
        needs_comma_ = true;
    }

private:
    void separate() {
        if (needs_comma_) out_.push_back(',');
        if (style_.indent >= 0 && depth_ > 0 && !after_key_) new_line(depth_);
        after_key_ = false;
    }
    void open(char bracket) {
        separate();
        out_.push_back(bracket);
        needs_comma_ = false;
        ++depth_;
    }
    void close(char bracket) {
        --depth_;
        if (style_.indent >= 0 && needs_comma_) new_line(depth_);  // an empty container stays "{}" or "[]"
        out_.push_back(bracket);
        needs_comma_ = true;
    }
    void new_line(int depth);

    std::string& out_;
    WriterStyle style_;
    int depth_ = 0;
    bool needs_comma_ = false;
    bool after_key_ = false;
};

}  // namespace tarnwick::json
