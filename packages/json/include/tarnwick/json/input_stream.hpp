#pragma once
// Byte sources for streamed documents; the reader pulls from them through its own buffer.

#include <cstddef>
#include <filesystem>
#include <string>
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
    // The stream, or the operating system's error text "{description} (os error {n})".
    static std::variant<FileInputStream, std::string> open(const std::filesystem::path& path);

    FileInputStream(FileInputStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileInputStream& operator=(FileInputStream&&) = delete;
    FileInputStream(const FileInputStream&) = delete;
    ~FileInputStream() override;

    std::variant<std::size_t, std::string> read(char* buffer, std::size_t capacity) override;

private:
    explicit FileInputStream(int fd) : fd_(fd) {}
    int fd_;
};

// "{strerror text} (os error {errno})", the form the system uses for operating-system errors.
std::string os_error_text(int errno_value);

}  // namespace tarnwick::json
