#include <tarnwick/json/input_stream.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::json {

std::string os_error_text(int errno_value) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errno_value, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errno_value);
}

std::variant<FileInputStream, std::string> FileInputStream::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error_text(errno);
    return FileInputStream(fd);
}

FileInputStream::~FileInputStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::variant<std::size_t, std::string> FileInputStream::read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_error_text(errno);
    }
}

}  // namespace tarnwick::json
