/*
 * Reads a document from a regular file, reporting system failures as their message text rather
 * than throwing.
 */
#include <tarnwick/json/input_stream.hpp>

#include <tarnwick/os_error.hpp>

#include <cerrno>
#include <unistd.h>

namespace tarnwick::json {

std::variant<FileInputStream, std::string> FileInputStream::open(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::move(file).error().message();
    return FileInputStream(std::move(file).value());
}

std::variant<std::size_t, std::string> FileInputStream::read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(file_.get(), buffer, capacity);
        // Zero means end of file; a read cut short by a signal is retried, and any other failure
        // returns the text for errno.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_error_text(errno);
    }
}

}  // namespace tarnwick::json
