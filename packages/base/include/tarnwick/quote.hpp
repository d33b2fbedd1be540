#pragma once
// The quoted form of a path in the system's messages: "..." with backslash escapes.

#include <string>
#include <string_view>

namespace tarnwick {

// Double-quoted, escaping \ " \t \r \n \0, other non-printable and grapheme-extending code points as
// \u{hex}, and every byte that is not valid UTF-8 as \xHH.
std::string quote_path(std::string_view raw_bytes);

}  // namespace tarnwick
