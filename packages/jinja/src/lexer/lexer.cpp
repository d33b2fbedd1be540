/*
 * Splits template source into tokens. run alternates between plain data, found by scanning for `{`
 * followed by `{`, `%` or `#`, and the tag that follows it. Comments are skipped, a raw block
 * becomes a single data token, and other tags are broken into names, numbers, strings and
 * operators between begin and end markers. An End token closes the list. White-space control works
 * through two paths. A `-` right after a tag opener trims the trailing white space of the data
 * before it. A `-` before a closer sets strip_next_, which trims the leading white space of the
 * next data emitted. line_ is advanced as text is consumed, so each token carries the line where
 * it starts.
 */
#include "lexer/lexer.hpp"

#include <tarnwick/unicode_space.hpp>
#include <tarnwick/utf8.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace tarnwick::jinja {

// Gives the wording used in error messages; values outside the enum fall back to "token".
std::string_view describe(TokenKind kind) {
    switch (kind) {
        case TokenKind::Data: return "template data";
        case TokenKind::VariableBegin: return "`{{`";
        case TokenKind::VariableEnd: return "`}}`";
        case TokenKind::BlockBegin: return "`{%`";
        case TokenKind::BlockEnd: return "`%}`";
        case TokenKind::Name: return "identifier";
        case TokenKind::String: return "string";
        case TokenKind::Integer: return "integer";
        case TokenKind::Float: return "float";
        case TokenKind::Plus: return "`+`";
        case TokenKind::Minus: return "`-`";
        case TokenKind::Mul: return "`*`";
        case TokenKind::Div: return "`/`";
        case TokenKind::FloorDiv: return "`//`";
        case TokenKind::Mod: return "`%`";
        case TokenKind::Pow: return "`**`";
        case TokenKind::Tilde: return "`~`";
        case TokenKind::LParen: return "`(`";
        case TokenKind::RParen: return "`)`";
        case TokenKind::LBracket: return "`[`";
        case TokenKind::RBracket: return "`]`";
        case TokenKind::LBrace: return "`{`";
        case TokenKind::RBrace: return "`}`";
        case TokenKind::Comma: return "`,`";
        case TokenKind::Dot: return "`.`";
        case TokenKind::Colon: return "`:`";
        case TokenKind::Pipe: return "`|`";
        case TokenKind::Assign: return "`=`";
        case TokenKind::Eq: return "`==`";
        case TokenKind::Ne: return "`!=`";
        case TokenKind::Lt: return "`<`";
        case TokenKind::Le: return "`<=`";
        case TokenKind::Gt: return "`>`";
        case TokenKind::Ge: return "`>=`";
        case TokenKind::End: return "end of input";
    }
    return "token";
}

namespace {

// ASCII only: any byte outside these classes, including every byte of a non-ASCII character, ends
// up as an unexpected character inside a tag.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

class Lexer {
public:
    // Only one break is removed: "a\n\n" lexes as if it were "a\n".
    explicit Lexer(std::string_view source) : src_(source) {
        // One trailing line break is not part of the output.
        if (src_.ends_with("\r\n")) src_.remove_suffix(2);
        else if (src_.ends_with('\n') || src_.ends_with('\r')) src_.remove_suffix(1);
    }

    Result<std::vector<Token>> run() {
        // An estimate to cut down on reallocations; the vector still grows past it if needed.
        tokens_.reserve(src_.size() / 2 + 8);
        while (pos_ < src_.size()) {
            const std::size_t open = find_tag_open(pos_);
            std::string_view data = src_.substr(pos_, open - pos_);
            // Captured before counting, so the data token gets the line of its first character,
            // not its last.
            const std::uint32_t data_line = line_;
            count_lines(data);
            if (open == src_.size()) {
                emit_data(data, false, data_line);
                break;
            }
            const char marker = src_[open + 1];
            // For example, with `{{- x }}`, marker is `{` and strip_before is true, so the
            // preceding data loses its trailing white space; pos_ then lands on the space after
            // the `-`.
            const bool strip_before = open + 2 < src_.size() && src_[open + 2] == '-';
            emit_data(data, strip_before, data_line);
            pos_ = open + 2;
            // The modifier is stepped over so that lex_tag does not read it as an operator. Apart
            // from that, `+` does nothing here.
            if (open + 2 < src_.size() && (src_[open + 2] == '-' || src_[open + 2] == '+')) ++pos_;
            if (marker == '#') {
                TARNWICK_TRY_VOID(skip_comment());
            } else if (marker == '%' && at_raw()) {
                TARNWICK_TRY_VOID(lex_raw());
            } else {
                TARNWICK_TRY_VOID(lex_tag(marker == '%'));
            }
        }
        tokens_.push_back(Token{TokenKind::End, false, line_, {}});
        return std::move(tokens_);
    }

private:
    // A lone `{` is skipped and the search resumes after it. For example, in "a{b{{" the `{` at 1
    // is followed by `b`, so the search goes on and returns 3. A `{` as the last byte yields
    // src_.size(), because the next memchr searches zero bytes.
    std::size_t find_tag_open(std::size_t from) const {
        while (true) {
            const void* hit = std::memchr(src_.data() + from, '{', src_.size() - from);
            if (!hit) return src_.size();
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - src_.data());
            if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
            from = at + 1;
        }
    }

    void count_lines(std::string_view s) { line_ += static_cast<std::uint32_t>(std::count(s.begin(), s.end(), '\n')); }

    // Trimming leading white space also advances line by the line breaks removed, so the token's
    // line points at its first kept character. strip_next_ is cleared even when data is empty, so
    // a `-%}` followed directly by another tag affects nothing beyond it.
    void emit_data(std::string_view data, bool strip_end, std::uint32_t line) {
        if (strip_next_) {
            const std::string_view trimmed = trim_leading_white_space(data);
            for (char c : data.substr(0, data.size() - trimmed.size())) line += c == '\n';
            data = trimmed;
            strip_next_ = false;
        }
        if (strip_end) data = trim_trailing_white_space(data);
        // Empty data produces no token.
        if (!data.empty()) tokens_.push_back(Token{TokenKind::Data, false, line, data});
    }

    // Errors are located at the current line_ only.
    Error syntax(std::string detail) const {
        Error e(ErrorKind::SyntaxError, std::move(detail));
        e.locate({}, line_);
        return e;
    }

    Result<void> skip_comment() {
        const std::size_t close = src_.find("#}", pos_);
        if (close == std::string_view::npos) return syntax("unexpected end of comment");
        count_lines(src_.substr(pos_, close - pos_));
        // The close > pos_ check stops the opener's own dash from counting. In `{#-#}`, pos_ is 3
        // and close is 3, so src_[2] (the opening `-`) is not read and nothing is stripped.
        strip_next_ = close > pos_ && src_[close - 1] == '-';
        pos_ = close + 2;
        return {};
    }

    // Whether the block just opened is `raw`.
    bool at_raw() const {
        std::size_t p = pos_;
        while (p < src_.size() && is_space(src_[p])) ++p;
        if (src_.compare(p, 3, "raw") != 0) return false;
        p += 3;
        return p >= src_.size() || !is_name_char(src_[p]);
    }

    Result<void> lex_raw() {
        // at_raw has already confirmed that `raw` follows the white space at pos_, so this find
        // lands on that word.
        std::size_t p = src_.find("raw", pos_) + 3;
        while (p < src_.size() && is_space(src_[p])) ++p;
        bool strip_start = false;
        // `{% raw -%}` strips the leading white space of the raw body.
        if (p < src_.size() && src_[p] == '-') strip_start = true, ++p;
        if (src_.compare(p, 2, "%}") != 0) return syntax("expected `%}` after `raw`");
        count_lines(src_.substr(pos_, p - pos_));
        p += 2;
        // Find `{% endraw %}` with any white-space control.
        std::size_t search = p;
        while (true) {
            const std::size_t open = src_.find("{%", search);
            if (open == std::string_view::npos) return syntax("unexpected end of raw block");
            std::size_t q = open + 2;
            bool strip_end = false;
            // `{%- endraw` trims the body's trailing white space. `{%+` is accepted but has no
            // effect.
            if (q < src_.size() && (src_[q] == '-' || src_[q] == '+')) strip_end = src_[q] == '-', ++q;
            while (q < src_.size() && is_space(src_[q])) ++q;
            // Anything else, `{% endraw` without its `%}` included, is part of the raw text.
            if (src_.compare(q, 6, "endraw") != 0 || (q + 6 < src_.size() && is_name_char(src_[q + 6]))) {
                search = open + 2;
                continue;
            }
            q += 6;
            while (q < src_.size() && is_space(src_[q])) ++q;
            bool strip_after = false;
            if (q < src_.size() && (src_[q] == '-' || src_[q] == '+')) strip_after = src_[q] == '-', ++q;
            if (src_.compare(q, 2, "%}") != 0) {
                search = open + 2;
                continue;
            }
            std::string_view body = src_.substr(p, open - p);
            const std::uint32_t body_line = line_;
            // Counts the lines of the body and of the closing tag together; body_line was taken
            // beforehand so the data token keeps the body's starting line.
            count_lines(src_.substr(p, q + 2 - p));
            // Loading strip_start into strip_next_ lets emit_data trim the body's start. The data
            // before `{% raw` has already been emitted, so no pending strip is lost. strip_after
            // then carries `-%}` on to the data after endraw.
            strip_next_ = strip_start;
            emit_data(body, strip_end, body_line);
            strip_next_ = strip_after;
            pos_ = q + 2;
            return {};
        }
    }

    Result<void> lex_tag(bool block) {
        tokens_.push_back(Token{block ? TokenKind::BlockBegin : TokenKind::VariableBegin, false, line_, {}});
        // For example, in `{{ {'a': {'b': 1}} }}`, depth is still 2 at the first `}}`, so it is
        // read as two RBrace tokens. Block tags ignore depth and close at the first `%}`.
        int depth = 0;  // open brackets, so that `}}` inside a dict literal does not close the tag
        while (true) {
            while (pos_ < src_.size() && is_space(src_[pos_])) line_ += src_[pos_++] == '\n';
            if (pos_ >= src_.size())
                return syntax(block ? "unexpected end of input, expected `%}`"
                                    : "unexpected end of input, expected `}}`");
            const std::string_view rest = src_.substr(pos_);
            const std::string_view close = block ? "%}" : "}}";
            if (depth == 0 || block) {
                if (rest.starts_with(close)) {
                    pos_ += 2;
                    break;
                }
                // A `-` directly before the closer is always white-space control, so `{{ a -}}`
                // closes the tag and is never read as subtraction.
                if (rest.size() >= 3 && rest[0] == '-' && rest.substr(1, 2) == close) {
                    pos_ += 3;
                    strip_next_ = true;
                    break;
                }
                // `+%}` exempts a block from trimming the line break after it, which is never trimmed here.
                if (block && rest.starts_with("+%}")) {
                    pos_ += 3;
                    break;
                }
            }
            const char c = rest[0];
            if (is_name_start(c)) {
                std::size_t n = 1;
                while (n < rest.size() && is_name_char(rest[n])) ++n;
                push(TokenKind::Name, rest.substr(0, n));
                continue;
            }
            if (is_digit(c)) {
                TARNWICK_TRY_VOID(lex_number(rest));
                continue;
            }
            if (c == '\'' || c == '"') {
                TARNWICK_TRY_VOID(lex_string(rest));
                continue;
            }
            TokenKind kind;
            std::size_t n = 1;
            const char d = rest.size() > 1 ? rest[1] : '\0';
            switch (c) {
                case '+': kind = TokenKind::Plus; break;
                case '-': kind = TokenKind::Minus; break;
                case '*': kind = d == '*' ? (n = 2, TokenKind::Pow) : TokenKind::Mul; break;
                case '/': kind = d == '/' ? (n = 2, TokenKind::FloorDiv) : TokenKind::Div; break;
                case '%': kind = TokenKind::Mod; break;
                case '~': kind = TokenKind::Tilde; break;
                case '(': kind = TokenKind::LParen, ++depth; break;
                case ')': kind = TokenKind::RParen, --depth; break;
                case '[': kind = TokenKind::LBracket, ++depth; break;
                case ']': kind = TokenKind::RBracket, --depth; break;
                case '{': kind = TokenKind::LBrace, ++depth; break;
                case '}': kind = TokenKind::RBrace, --depth; break;
                case ',': kind = TokenKind::Comma; break;
                case '.': kind = TokenKind::Dot; break;
                case ':': kind = TokenKind::Colon; break;
                case '|': kind = TokenKind::Pipe; break;
                case '=': kind = d == '=' ? (n = 2, TokenKind::Eq) : TokenKind::Assign; break;
                case '!':
                    if (d != '=') return syntax("unexpected character `!`");
                    kind = TokenKind::Ne, n = 2;
                    break;
                case '<': kind = d == '=' ? (n = 2, TokenKind::Le) : TokenKind::Lt; break;
                case '>': kind = d == '=' ? (n = 2, TokenKind::Ge) : TokenKind::Gt; break;
                // Reports the whole UTF-8 code point, or the single byte if it is not valid UTF-8,
                // rather than just the first byte of the character.
                default: {
                    std::size_t p = 0;
                    const char32_t cp = next_code_point_or_byte(rest, p);
                    std::string ch;
                    append_utf8(ch, cp);
                    return syntax("unexpected character `" + ch + "`");
                }
            }
            // Clamping keeps a stray `)` or `]` from leaving depth negative. A negative depth
            // would stop `}}` from ever closing the variable tag.
            if (depth < 0) depth = 0;
            push(kind, rest.substr(0, n));
        }
        tokens_.push_back(Token{block ? TokenKind::BlockEnd : TokenKind::VariableEnd, false, line_, {}});
        return {};
    }

    // An underscore is taken only when a digit follows it, so `1_000` is one Integer token whose
    // text keeps the underscore, while `1__0` stops at the first `_` and fails as an invalid
    // literal. An exponent needs a digit after the optional sign, so `1e` and `1e+` also fail,
    // because `e` is a name start.
    Result<void> lex_number(std::string_view rest) {
        std::size_t n = 0;
        auto digits = [&] {
            while (n < rest.size() &&
                   (is_digit(rest[n]) || (rest[n] == '_' && n + 1 < rest.size() && is_digit(rest[n + 1]))))
                ++n;
        };
        digits();
        bool is_float = false;
        // After a dot (`items.0.1`) a number is an index, never a float.
        const bool after_dot = !tokens_.empty() && tokens_.back().kind == TokenKind::Dot;
        if (!after_dot && n + 1 < rest.size() && rest[n] == '.' && is_digit(rest[n + 1])) {
            is_float = true;
            ++n;
            digits();
        }
        if (!after_dot && n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
            std::size_t m = n + 1;
            if (m < rest.size() && (rest[m] == '+' || rest[m] == '-')) ++m;
            if (m < rest.size() && is_digit(rest[m])) {
                is_float = true;
                n = m;
                digits();
            }
        }
        if (n < rest.size() && is_name_start(rest[n])) return syntax("invalid number literal");
        push(is_float ? TokenKind::Float : TokenKind::Integer, rest.substr(0, n));
        return {};
    }

    Result<void> lex_string(std::string_view rest) {
        const char quote = rest[0];
        // The body is kept undecoded; escapes records that a later stage has to process
        // backslashes.
        bool escapes = false;
        std::size_t n = 1;
        while (n < rest.size()) {
            const char c = rest[n];
            if (c == quote) break;
            if (c == '\\') {
                escapes = true;
                // Skips the escaped character so that `\'` does not end the string. A trailing
                // backslash pushes n past the end and fails as an unterminated string.
                ++n;
            }
            ++n;
        }
        if (n >= rest.size()) return syntax("unexpected end of string");
        const std::string_view body = rest.substr(1, n - 1);
        tokens_.push_back(Token{TokenKind::String, escapes, line_, body});
        // Lines are counted after the push, so a string that spans lines is tagged with the line
        // where it starts.
        count_lines(body);
        // n is the index of the closing quote, so n + 1 covers both quotes and the body.
        pos_ += n + 1;
        return {};
    }

    // Every token lexed from a tag must go through here, or advance pos_ itself as lex_string
    // does, so that lex_tag resumes after it.
    void push(TokenKind kind, std::string_view text) {
        tokens_.push_back(Token{kind, false, line_, text});
        pos_ += text.size();
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    // A trim waiting for the next data emitted; set by `-` before a tag closer and consumed by
    // emit_data.
    bool strip_next_ = false;
    std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace tarnwick::jinja
