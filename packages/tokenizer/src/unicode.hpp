#pragma once
// The Unicode character classes the components agree on (the UTF-8 walking is tarnwick/utf8.hpp).

#include <string>

namespace tarnwick::tokenizer::unicode {

bool is_alphabetic(char32_t c);       // Alphabetic
bool is_numeric(char32_t c);          // Nd, Nl, No
bool is_decimal_digit(char32_t c);    // Nd
bool is_punctuation(char32_t c);      // any P category
bool is_mark(char32_t c);             // Mn, Mc, Me
bool is_nonspacing_mark(char32_t c);  // Mn
bool is_other(char32_t c);            // Cc, Cf, Cn, Co, Cs
bool is_control(char32_t c);          // Cc
bool is_word(char32_t c);             // what \w matches: Alphabetic, M, Nd, Pc, Join_Control
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Full lower-case mapping, one character at a time.
void append_lowercase(std::string& out, char32_t c);

enum class Form { nfc, nfd, nfkc, nfkd };
void normalize(std::string& text, Form form);

}  // namespace tarnwick::tokenizer::unicode
