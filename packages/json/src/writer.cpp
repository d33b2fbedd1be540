/*
 * Produces JSON text. append_escaped quotes and escapes a string into a buffer. Writer's key and
 * number members call separate() first, append to out_, and then set needs_comma_ and after_key_
 * for the next call.
 */
#include <tarnwick/json/writer.hpp>

#include <tarnwick/float_text.hpp>

#include <charconv>
#include <cmath>

namespace tarnwick::json {

void append_escaped(std::string& out, std::string_view text, Escapes escapes) {
    static constexpr char hex[] = "0123456789abcdef";
    // The reservation covers the case where nothing needs escaping, plus the two quotes.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' &&
            (escapes == Escapes::json || (c != '<' && c != '>' && c != '&' && c != '\''))) {
            continue;
        }
        out.append(run, p);
        run = p + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out += "u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(run, end);
    out.push_back('"');
}

void Writer::key(std::string_view name) {
    separate();
    append_escaped(out_, name, style_.escapes);
    out_ += style_.indent >= 0 ? ": " : ":";
    needs_comma_ = false;
    after_key_ = true;
}

void Writer::new_line(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(style_.indent) * static_cast<std::size_t>(depth), ' ');
}

void Writer::number(std::uint64_t value) {
    separate();
    // 24 bytes hold the longest result: 20 digits for UINT64_MAX, or a sign and 19 digits for
    // INT64_MIN.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    needs_comma_ = true;
}

void Writer::number(std::int64_t value) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    needs_comma_ = true;
}

namespace {

template <class Float>
void append_float(std::string& out, Float value) {
    // JSON has no literal for NaN or an infinity, so those values are written as null.
    if (std::isfinite(value)) {
        out += float_text(value, FloatForm::json);
    } else {
        out += "null";
    }
}

}  // namespace

void Writer::number(double value) {
    separate();
    append_float(out_, value);
    needs_comma_ = true;
}

void Writer::number(float value) {
    separate();
    append_float(out_, value);
    needs_comma_ = true;
}

}  // namespace tarnwick::json
