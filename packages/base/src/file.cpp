#include <tarnwick/file.hpp>

#include <tarnwick/os_error.hpp>
#include <tarnwick/utf8.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tarnwick {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

const char* special_file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    return "special file";
}

}  // namespace

Result<FileDescriptor> open_regular_file(const std::filesystem::path& path) {
    // The system would read the name only up to the NUL, which is another file.
    if (path.native().find('\0') != std::string::npos) return Error("The path contains a NUL byte");
    // Without O_NONBLOCK, opening a named pipe waits for a writer, possibly for ever; O_NOCTTY
    // keeps a terminal from becoming ours.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error(os_error_text(errno));
    FileDescriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return Error(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return Error(std::string("Is a ") + special_file_kind(info.st_mode) + ", not a regular file");
    // Reads of the regular file then behave as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Error(os_error_text(errno));
    return file;
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    TARNWICK_TRY(const FileDescriptor file, open_regular_file(path));
    // Room for one byte past the limit tells an oversized file from one of exactly the limit.
    const std::uint64_t room = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
    struct stat info {};
    const std::uint64_t expected =
        ::fstat(file.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // Refused before a byte is read; the reads below still hold a file that grows to the limit.
    if (expected > max_bytes) return Error("Larger than the limit of " + std::to_string(max_bytes) + " bytes");
    try {
        // The file's size plus one, so that the read which finds its end needs no growth.
        std::string bytes(std::min(room, std::max<std::uint64_t>(expected + 1, 4096)), '\0');
        std::size_t used = 0;
        for (;;) {
            if (used == bytes.size()) bytes.resize(std::min<std::uint64_t>(room, 2 * std::uint64_t{used}));
            const ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error(os_error_text(errno));
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
            if (used > max_bytes) return Error("Larger than the limit of " + std::to_string(max_bytes) + " bytes");
        }
        bytes.resize(used);
        return bytes;
    } catch (const std::bad_alloc&) {
        return Error(os_error_text(ENOMEM));
    }
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    TARNWICK_TRY(std::string text, read_file(path));
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace tarnwick
