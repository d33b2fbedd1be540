#pragma once
// Byte sources for streamed documents; the reader pulls from them through its own buffer.

#include <tarnwick/file.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace tarnwick::json {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Fills up to `capacity` bytes; returns how many (0 at the end) or the I/O error's text.
    virtual std::variant<std::size_t, std::string> read(char* buffer, std::size_t capacity) = 0;
};

// A file opened read-only; the descriptor is closed with the object.
class FileInputStream final : public InputStream {
public:
    // The stream over a regular file (tarnwick::open_regular_file), or the error's text, as in
    // "No such file or directory (os error 2)".
    static std::variant<FileInputStream, std::string> open(const std::filesystem::path& path);

    FileInputStream(FileInputStream&&) noexcept = default;
    FileInputStream& operator=(FileInputStream&&) = delete;

    std::variant<std::size_t, std::string> read(char* buffer, std::size_t capacity) override;

private:
    explicit FileInputStream(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};

}  // namespace tarnwick::json
