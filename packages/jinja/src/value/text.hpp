#pragma once
// UTF-8 helpers shared by the lexer, the values and the filters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::jinja::text {

// Decodes the code point starting at `pos` and advances `pos`; invalid bytes decode as themselves.
char32_t decode(std::string_view s, std::size_t& pos);
void encode(char32_t cp, std::string& out);
// Number of code points.
std::size_t count_chars(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace tarnwick::jinja::text
