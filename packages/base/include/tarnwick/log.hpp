#pragma once
// The system's levelled, targeted log. Lines go to standard output:
//   2026-12-15T06:01:02.123456Z  INFO tarnwick_server: message name=value
// Level directives come from SPDLOG_LEVEL ("info", "tarnwick_core=debug,warn", ...); NO_COLOR
// switches the colour codes off.

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

struct Field {
    std::string_view name;
    std::string value;
};

// Installs the logger from the environment (SPDLOG_LEVEL, NO_COLOR). Without it, the default of
// INFO for every target holds and lines carry colour codes.
void install_from_environment();

// Whether an event of this level and target would be written; cheap, so callers can skip
// building expensive messages.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::error, target, format, std::forward<Args>(args)...);
}

}  // namespace tarnwick::log
