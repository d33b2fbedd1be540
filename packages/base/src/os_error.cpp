#include <tarnwick/os_error.hpp>

#include <fmt/format.h>

#include <cstring>

namespace tarnwick {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, code);
}

}  // namespace tarnwick
