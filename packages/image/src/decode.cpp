/*
 * Public entry points for decoding images. open takes the format from the file name and reads the
 * file up to the image byte limit. load_from_memory without a format guesses it from the bytes.
 * Both end in the load_from_memory that takes a format, which hands the bytes to one codec and
 * turns thrown exceptions into errors.
 */
#include <tarnwick/image/decode.hpp>

#include "codecs/codecs.hpp"

#include <tarnwick/file.hpp>

#include <exception>
#include <new>
#include <string>

namespace tarnwick::image {

namespace {

// Each format goes to its own codec.
Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format) {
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
    // Reached only for a value outside the listed formats.
    return Error("unknown image format");
}

}  // namespace

Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes, ImageFormat format) {
    // Decoders check every size before they allocate; should a library still throw, the error
    // stays here.
    try {
        return decode(bytes, format);
    } catch (const std::bad_alloc&) {
        // The message names the format that failed.
        return Error("cannot decode " + std::string(to_string(format)) + ": out of memory");
    } catch (const std::exception& e) {
        return Error("cannot decode " + std::string(to_string(format)) + ": " + e.what());
    }
}

Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes) {
    // The format is guessed from the content, not from any name.
    const auto format = guess_format(bytes);
    if (!format) return Error("The image format could not be determined");
    return load_from_memory(bytes, *format);
}

Result<DecodedImage> open(const std::filesystem::path& path) {
    // The format comes only from the file name; the content is not examined.
    const auto format = format_from_path(path);
    if (!format) {
        return Error("The image format could not be determined from the file name " + path.string());
    }
    // Only a regular file is read: a named pipe or a device named in a request must not stall it.
    const auto bytes = read_file(path, max_image_bytes);
    if (!bytes) return Error("cannot read " + path.string() + ": " + bytes.error().message());
    // Views the read bytes as unsigned bytes and keeps the format taken from the name.
    return load_from_memory({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, *format);
}

}  // namespace tarnwick::image
