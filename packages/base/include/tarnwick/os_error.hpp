#pragma once
// The one written form of an operating-system error.

#include <string>

namespace tarnwick {

// The system's description of an errno value followed by its number, as in "No such file or
// directory (os error 2)". The same text as std::system_category().message(code) and Asio's
// system errors give, so every layer may report through this one helper.
std::string os_error_text(int code);

}  // namespace tarnwick
