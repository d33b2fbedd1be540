#pragma once
// Opening and reading the files the system is pointed at: model files at start-up, local images
// named in requests. Opening never waits: a named pipe or a device standing where a file is
// expected is refused at once instead of stalling the thread that opened it.

#include <tarnwick/error.hpp>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace tarnwick {

// An open file descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    // Hands the descriptor over; the object no longer closes it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens a regular file read-only (symbolic links followed). Errors are the operating system's
// text (os_error_text): a directory gives "Is a directory (os error 21)"; a named pipe, device or
// socket gives "Is a {kind}, not a regular file" without ever blocking in the open; a path with
// a NUL byte names no file.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file opened as above; more than `max_bytes` is refused.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// As read_file, for text: content that is not UTF-8 gives "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tarnwick
