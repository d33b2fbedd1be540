#pragma once
// A compact JSON writer that appends to one string: no spaces, members in the order written.
// Strings escape the quote, the backslash and control characters (\b \t \n \f \r, others \u00xx);
// everything else, the solidus, U+007F and non-ASCII included, is written as is. Floating-point
// numbers take their shortest JSON form (2.0, 0.00001, 1e16; tarnwick/float_text.hpp), and a NaN
// or an infinity, which JSON cannot hold, is written as null.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::json {

// Appends `text` as a JSON string, quotes included.
void append_escaped(std::string& out, std::string_view text);

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { separate(); out_.push_back('{'); needs_comma_ = false; }
    void end_object() { out_.push_back('}'); needs_comma_ = true; }
    void begin_array() { separate(); out_.push_back('['); needs_comma_ = false; }
    void end_array() { out_.push_back(']'); needs_comma_ = true; }

    // Starts a member; its value follows.
    void key(std::string_view name);

    void string(std::string_view text) { separate(); append_escaped(out_, text); needs_comma_ = true; }
    void number(std::uint64_t value);
    void number(std::int64_t value);
    // The digits of the value's own width: 0.1f is written 0.1.
    void number(double value);
    void number(float value);
    // A number already in JSON form, for a caller that must keep another rendering of its floats.
    void number_text(std::string_view json_number) { separate(); out_ += json_number; needs_comma_ = true; }
    void boolean(bool value) { separate(); out_ += value ? "true" : "false"; needs_comma_ = true; }
    void null() { separate(); out_ += "null"; needs_comma_ = true; }

private:
    void separate() {
        if (needs_comma_) out_.push_back(',');
    }

    std::string& out_;
    bool needs_comma_ = false;
};

}  // namespace tarnwick::json
