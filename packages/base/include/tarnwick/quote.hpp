#pragma once
// The debug-quoted form of any text in the system's messages (paths, names, found strings): "..." with
// backslash escapes.

#include <string>
#include <string_view>

namespace tarnwick {

// Double-quoted, escaping \ " \t \r \n \0, other non-printable and grapheme-extending code points as
// \u{hex}, and every byte that is not valid UTF-8 as \xHH.
std::string debug_quote(std::string_view raw_bytes);

}  // namespace tarnwick
