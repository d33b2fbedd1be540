/*
 * Decides whether a content-type value names JSON: application/json, or any application subtype
 * ending in +json, compared without case. A cursor walks the value once and checks the whole
 * type/subtype/parameter grammar before the names are compared, so a malformed value with a JSON
 * type is still refused.
 */
#include <tarnwick_server/http/media_type.hpp>

#include <boost/beast/core/string.hpp>

#include <cstddef>

namespace tarnwick_server::http {
namespace {

bool is_token_char(char c) {
    if (c >= '0' && c <= '9') return true;
    // ORing with 0x20 folds ASCII upper case onto lower case, so one range test covers both cases
    // of each letter.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}

// Visible ASCII and tabs only; anything else cannot be a header text at all.
bool is_visible_text(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is the only control byte let through; 0x7F and every byte above it are refused.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ == text_.size(); }
    // Precondition: the cursor is not at_end, and every caller checks this first.
    char peek() const { return text_[pos_]; }
    bool eat(char c) {
        if (at_end() || peek() != c) return false;
        ++pos_;
        return true;
    }
    std::string_view token() {
        const std::size_t start = pos_;
        while (!at_end() && is_token_char(peek())) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
    }
    // Consumes a quoted string with backslash escapes. It returns false when there is no opening
    // quote or when the text ends before the closing one, including right after a backslash.
    bool quoted_string() {
        if (!eat('"')) return false;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (at_end()) return false;
                ++pos_;
            }
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool is_json_media_type(std::string_view value) {
    if (!is_visible_text(value)) return false;
    Cursor cursor(value);
    cursor.skip_space();
    const auto type = cursor.token();
    if (type.empty() || !cursor.eat('/')) return false;
    const auto subtype = cursor.token();
    if (subtype.empty()) return false;
    // type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ) OWS
    for (;;) {
        cursor.skip_space();
        if (cursor.at_end()) break;
        if (!cursor.eat(';')) return false;
        cursor.skip_space();
        if (cursor.token().empty() || !cursor.eat('=')) return false;
        // A parameter value is either a quoted string or a non-empty token, so charset=utf-8
        // passes and charset= fails.
        if (!cursor.at_end() && cursor.peek() == '"') {
            if (!cursor.quoted_string()) return false;
        } else if (cursor.token().empty()) {
            return false;
        }
    }
    if (!boost::beast::iequals(type, "application")) return false;
    if (boost::beast::iequals(subtype, "json")) return true;
    // The last plus sign picks the suffix, so vnd.api+json matches and json+xml does not.
    const auto plus = subtype.rfind('+');
    return plus != std::string_view::npos && boost::beast::iequals(subtype.substr(plus + 1), "json");
}

}  // namespace tarnwick_server::http
