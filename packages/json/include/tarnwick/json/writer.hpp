#pragma once
// A compact JSON writer that appends to one string: no spaces, members in the order written.
// Strings escape the quote, the backslash and control characters (\b \t \n \f \r, others \u00xx);
// everything else, the solidus, U+007F and non-ASCII included, is written as is.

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
    void null() { separate(); out_ += "null"; needs_comma_ = true; }

private:
    void separate() {
        if (needs_comma_) out_.push_back(',');
    }

    std::string& out_;
    bool needs_comma_ = false;
};

}  // namespace tarnwick::json
