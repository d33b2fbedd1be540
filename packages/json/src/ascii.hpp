#pragma once
// Byte classes shared by the reader's number and value grammars.

namespace tarnwick::json::detail {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace tarnwick::json::detail
