#pragma once
// The tokens of a template source: text between tags, tag delimiters and expression tokens.

#include <cstdint>
#include <string_view>

namespace tarnwick::jinja {

enum class TokenKind : std::uint8_t {
    Data,           // literal text, white-space control already applied
    VariableBegin,  // {{
    VariableEnd,    // }}
    BlockBegin,     // {%
    BlockEnd,       // %}
    Name,
    String,  // text without its quotes, escapes not yet resolved
    Integer,
    Float,
    Plus,
    Minus,
    Mul,
    Div,
    FloorDiv,
    Mod,
    Pow,
    Tilde,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Dot,
    Colon,
    Pipe,
    Assign,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    End,
};

struct Token {
    TokenKind kind;
    bool has_escapes = false;  // String tokens only
    std::uint32_t line;
    std::string_view text;
};

std::string_view describe(TokenKind kind);

}  // namespace tarnwick::jinja
