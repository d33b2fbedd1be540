/*
 * Resolves the escapes in a String token's text into a caller's buffer. Runs between backslashes
 * are copied whole, and each escape is decoded in one switch. Failures come back as errors
 * carrying the token's line.
 */
#include "lexer/string_literal.hpp"

#include <tarnwick/utf8.hpp>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tarnwick::jinja {

namespace {

// Errors here carry only the line; parse attaches the template name afterwards and keeps this
// line.
Error at_line(ErrorKind kind, std::string detail, std::uint32_t line) {
    Error e(kind, std::move(detail));
    e.locate({}, line);
    return e;
}

}  // namespace

Result<void> append_unescaped(const Token& literal, std::string& out) {
    const std::string_view s = literal.text;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t backslash = s.find('\\', i);
        // A backslash as the very last character has nothing to escape, so it is kept as written
        // with the rest of the text.
        if (backslash == std::string_view::npos || backslash + 1 >= s.size()) {
            out.append(s, i);
            break;
        }
        out.append(s, i, backslash - i);
        i = backslash;
        const char e = s[++i];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case 'a': out.push_back('\a'); break;
            case '0': out.push_back('\0'); break;
            case '\\':
            case '\'':
            case '"':
            case '/': out.push_back(e); break;
            case 'x':
            case 'u':
            case 'U': {
                // Example: for `\x41`, i sits on `x` and digits is 2. The check needs index i+2
                // inside the text, from_chars reads `41`, and `A` is appended.
                const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                std::uint32_t cp = 0;
                if (i + digits >= s.size()) return at_line(ErrorKind::SyntaxError, "bad string escape", literal.line);
                auto [ptr, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 1 + digits, cp, 16);
                if (ec != std::errc() || ptr != s.data() + i + 1 + digits || cp > 0x10FFFF) {
                    const std::string escape(s.substr(i, 1 + digits));
                    return at_line(ErrorKind::BadEscape, "invalid escape `\\" + escape + "`", literal.line);
                }
                append_utf8(out, cp);
                // Moves past the hex digits; the loop's ++i then steps to the character after
                // them.
                i += digits;
                break;
            }
            default: out.push_back('\\'); out.push_back(e);
        }
    }
    return {};
}

}  // namespace tarnwick::jinja
