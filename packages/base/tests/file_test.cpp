/*
 * Tests os_error_text and the file readers against real files in a temporary directory made for
 * each test. Each read goes through outcome, which runs read_file on another thread and turns its
 * result into one string. Regular files, special files, bad paths, size limits, UTF-8 checks and
 * memory use can then all be compared as text. Linux paths such as /proc and /dev are used
 * directly.
 */
#include <tarnwick/file.hpp>
#include <tarnwick/os_error.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OsErrorText, DescriptionThenNumberAsEveryLayerWritesIt) {
    EXPECT_EQ(tarnwick::os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(tarnwick::os_error_text(21), "Is a directory (os error 21)");
    EXPECT_EQ(tarnwick::os_error_text(9999), "Unknown error 9999 (os error 9999)");
    // The standard library's system errors describe a code in the same words.
    for (int code = 0; code < 134; ++code) {
        EXPECT_EQ(tarnwick::os_error_text(code),
                  std::system_category().message(code) + " (os error " + std::to_string(code) + ")");
    }
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep separate processes and separate tests from sharing a
        // directory. TearDown removes the directory with all its contents.
        dir_ = fs::temp_directory_path() / ("tarnwick_file_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    fs::path dir_;
};

// The message of a failed read, or "ok: " and the bytes; within a bound, so a read that blocks
// fails the test instead of hanging it.
std::string outcome(const fs::path& path, std::uint64_t max_bytes = UINT64_MAX) {
    auto reading = std::async(std::launch::async, [&] { return tarnwick::read_file(path, max_bytes); });
    if (reading.wait_for(5s) != std::future_status::ready) {
        // Release a reader stuck in opening a named pipe by appearing as its writer.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        // The reader thread must finish before the lambda's references to path and max_bytes go
        // out of scope. Opening the FIFO as a writer lets a blocked open return.
        reading.wait();
        return "blocked";
    }
    auto read = reading.get();
    return read ? "ok: " + *read : read.error().message();
}

TEST_F(Files, ReadsRegularFilesWholeAndRefusesEverythingElseAtOnce) {
    std::string large(200'000, '\0');
    // Byte i is i*31 mod 256, and 31 is odd, so every byte value including NUL appears and the
    // read must keep all bytes.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 256);
    write("large.bin", large);
    write("empty", "");
    // A FIFO and a symlink to /dev/zero carry image-like names, so the extension cannot decide the
    // outcome. Reading the FIFO could block and /dev/zero never ends, so both must be refused.
    ASSERT_EQ(::mkfifo((dir_ / "x.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "z.png");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / "socket").native();
    // sun_path is a fixed array: the path and its terminating NUL must fit, which a long temporary
    // directory could prevent.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        fs::path path;
        std::string expected;
    };
    // The socket is bound but never listened on. The NUL-byte path is built with an explicit
    // length of 5 so the NUL stays inside the path.
    const Case cases[] = {
        {dir_ / "large.bin", "ok: " + large},
        {dir_ / "empty", "ok: "},
        {dir_ / "x.png", "Is a named pipe, not a regular file"},
        {dir_ / "z.png", "Is a character device, not a regular file"},
        {dir_ / "folder", "Is a directory (os error 21)"},
        {dir_ / "missing", "No such file or directory (os error 2)"},
        {dir_ / "dangling", "No such file or directory (os error 2)"},
        {dir_ / "large.bin" / "below", "Not a directory (os error 20)"},
        {dir_ / "socket", "No such device or address (os error 6)"},
        {(dir_ / "large.bin").native() + std::string("\0.png", 5), "The path contains a NUL byte"},
        // A regular file whose first read fails.
        {"/proc/self/mem", "Input/output error (os error 5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.path), c.expected) << c.path;
    ::close(listener);
}

TEST_F(Files, SizeLimitAndText) {
    const auto path = write("ten", "0123456789");
    // The limit is inclusive: ten bytes pass a limit of 10 and fail at 9.
    EXPECT_EQ(outcome(path, 10), "ok: 0123456789");
    EXPECT_EQ(outcome(path, 9), "Larger than the limit of 9 bytes");
    EXPECT_EQ(outcome(path, 0), "Larger than the limit of 0 bytes");

    EXPECT_EQ(*tarnwick::read_text_file(write("text", "caf\xc3\xa9")), "caf\xc3\xa9");
    const auto invalid = tarnwick::read_text_file(write("latin1", "caf\xe9"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "stream did not contain valid UTF-8");
    const auto missing = tarnwick::read_text_file(dir_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

std::uint64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is the peak resident set in kB. The text after the six-character tag is parsed,
        // and stoull skips its leading spaces.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

TEST_F(Files, FileOverTheLimitIsRefusedBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator and shadow memory change resident sizes";
#endif
    // A sparse file one byte over the limit: reading it first would fill a buffer of the limit.
    constexpr std::uint64_t limit = 64ull << 20;
    const auto path = write("over.png", "");
    // resize_file extends the file without writing data, so nothing is resident until the file is
    // read.
    fs::resize_file(path, limit + 1);
    // Writing 5 to clear_refs resets VmHWM to the current resident size, so later peaks measure
    // only this test.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    const std::uint64_t before = peak_resident_kib();
    EXPECT_EQ(outcome(path, limit), "Larger than the limit of 67108864 bytes");
    // The refused read must raise the peak by under 16 MiB, far below the 64 MiB limit.
    EXPECT_LT(peak_resident_kib() - before, 16u << 10);
    // The same file within the limit is read whole.
    const auto read = tarnwick::read_file(path, limit + 1);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), limit + 1);
    EXPECT_GE(peak_resident_kib() - before, 32u << 10);  // the measure sees a real read
}

TEST_F(Files, OpenedRegularFileReadsAsUsual) {
    // The descriptor opened without blocking is handed out in blocking mode, for readers that pull.
    const auto file = tarnwick::open_regular_file(write("data", "abc"));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
    char buffer[8];
    EXPECT_EQ(::read(file->get(), buffer, sizeof buffer), 3);
    EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
