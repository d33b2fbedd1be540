#include <tarnwick/image/decode.hpp>

#include "codecs/codecs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::image {

Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return codecs::decode_png(bytes);
        case ImageFormat::Jpeg: return codecs::decode_jpeg(bytes);
        case ImageFormat::Gif: return codecs::decode_gif(bytes);
        case ImageFormat::WebP: return codecs::decode_webp(bytes);
        case ImageFormat::Pnm: return codecs::decode_pnm(bytes);
        case ImageFormat::Tiff: return codecs::decode_tiff(bytes);
        case ImageFormat::Tga: return codecs::decode_tga(bytes);
        case ImageFormat::Dds: return codecs::decode_dds(bytes);
        case ImageFormat::Bmp: return codecs::decode_bmp(bytes);
        case ImageFormat::Ico: return codecs::decode_ico(bytes);
        case ImageFormat::Hdr: return codecs::decode_hdr(bytes);
        case ImageFormat::OpenExr: return codecs::decode_openexr(bytes);
        case ImageFormat::Farbfeld: return codecs::decode_farbfeld(bytes);
        case ImageFormat::Qoi: return codecs::decode_qoi(bytes);
    }
    return Error("unknown image format");
}

Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes) {
    const auto format = guess_format(bytes);
    if (!format) return Error("The image format could not be determined");
    return load_from_memory(bytes, *format);
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

Error io_error(const std::filesystem::path& path, const char* what, int error) {
    return Error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return io_error(path, "cannot open", errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_error(path, "cannot read", errno);
    // Devices and pipes could block or never end; images are regular files.
    if (!S_ISREG(info.st_mode)) return Error(path.string() + " is not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > max_image_bytes) {
        return Error(path.string() + " is larger than the limit of " +
                     std::to_string(max_image_bytes >> 20) + " MiB");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(path, "cannot read", errno);
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

Result<DecodedImage> open(const std::filesystem::path& path) {
    const auto format = format_from_path(path);
    if (!format) {
        return Error("The image format could not be determined from the file name " +
                     path.string());
    }
    TARNWICK_TRY(const std::vector<std::uint8_t> bytes, read_file(path));
    return load_from_memory(bytes, *format);
}

}  // namespace tarnwick::image
