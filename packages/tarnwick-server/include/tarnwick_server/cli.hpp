#pragma once
// The command line: four options, help and version, usage errors with status 2.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick_server {

struct Args {
    std::filesystem::path model_dir;  // raw bytes as given, never empty
    std::string host = "0.0.0.0";
    std::uint16_t port = 8000;
    std::optional<std::string> model_name;
};

// The command line ends the process: help or version (status 0, text for standard output) or a
// usage error (status 2, text for standard error).
struct CliExit {
    int status;
    std::string text;
};

// `argv` holds every process argument, the program's own path first.
std::variant<Args, CliExit> parse_command_line(std::span<const std::string> argv);

// The help text, naming `program` in its usage line.
std::string help_text(std::string_view program);

}  // namespace tarnwick_server
