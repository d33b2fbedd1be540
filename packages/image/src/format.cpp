/*
 * Names container formats and identifies them from leading bytes or from a file's extension.
 * guess_format walks a fixed signature table in order and returns the first match. A RIFF prefix
 * counts only when the WebP tag follows it. Failing every signature, it falls back to a range
 * check of a TGA header, because TGA has no signature. format_from_path lower-cases the extension
 * and looks it up in a separate table. The two tables are independent, so a format must appear in
 * both to be found both ways.
 */
#include <tarnwick/image/format.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace tarnwick::image {

std::string_view to_string(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::WebP: return "WebP";
        case ImageFormat::Pnm: return "PNM";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Tga: return "TGA";
        case ImageFormat::Dds: return "DDS";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Ico: return "ICO";
        case ImageFormat::Hdr: return "Radiance HDR";
        case ImageFormat::OpenExr: return "OpenEXR";
        case ImageFormat::Farbfeld: return "farbfeld";
        case ImageFormat::Qoi: return "QOI";
    }
    return "?";
}

namespace {

// memcmp compares exactly magic.size() bytes, so zero bytes inside a signature take part in the
// match. The length check keeps short input from being read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// TGA has no signature: accept a header whose fields are all in range.
bool plausible_tga(std::span<const std::uint8_t> b) {
    // Eighteen bytes cover every fixed header position read below. Width and height are
    // little-endian 16-bit values from bytes 12 to 15, and a zero in either rejects the header.
    if (b.size() < 18) return false;
    const unsigned colormap_type = b[1], image_type = b[2];
    const unsigned width = b[12] | b[13] << 8, height = b[14] | b[15] << 8, bits = b[16];
    if (width == 0 || height == 0) return false;
    // A colour-mapped header also needs an acceptable palette entry size in byte 7. The index
    // depth must be 8 or 16 bits.
    if (colormap_type == 1) {
        const unsigned entry_bits = b[7];
        return (image_type == 1 || image_type == 9) && (bits == 8 || bits == 16) &&
               (entry_bits == 15 || entry_bits == 16 || entry_bits == 24 || entry_bits == 32);
    }
    return colormap_type == 0 && (image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11) &&
           (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
}

}  // namespace

std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    // The sv literals keep their full declared length, including embedded zero bytes, which a
    // plain char pointer would cut at the first zero. Order matters because the loop returns the
    // first signature that matches.
    static constexpr std::array<std::pair<std::string_view, ImageFormat>, 22> signatures{{
        {"\x89PNG\r\n\x1a\n"sv, ImageFormat::Png},
        {"\xff\xd8\xff"sv, ImageFormat::Jpeg},
        {"GIF89a"sv, ImageFormat::Gif},
        {"GIF87a"sv, ImageFormat::Gif},
        {"MM\x00*"sv, ImageFormat::Tiff},
        {"II*\x00"sv, ImageFormat::Tiff},
        {"DDS "sv, ImageFormat::Dds},
        {"BM"sv, ImageFormat::Bmp},
        {"\x00\x00\x01\x00"sv, ImageFormat::Ico},
        {"#?RADIANCE"sv, ImageFormat::Hdr},
        {"#?RGBE"sv, ImageFormat::Hdr},
        {"P1"sv, ImageFormat::Pnm},
        {"P2"sv, ImageFormat::Pnm},
        {"P3"sv, ImageFormat::Pnm},
        {"P4"sv, ImageFormat::Pnm},
        {"P5"sv, ImageFormat::Pnm},
        {"P6"sv, ImageFormat::Pnm},
        {"P7"sv, ImageFormat::Pnm},
        {"farbfeld"sv, ImageFormat::Farbfeld},
        {"\x76\x2f\x31\x01"sv, ImageFormat::OpenExr},
        {"qoif"sv, ImageFormat::Qoi},
        {"RIFF"sv, ImageFormat::WebP},  // confirmed below
    }};
    for (const auto& [magic, format] : signatures) {
        if (!starts_with(bytes, magic)) continue;
        // A RIFF prefix alone is not enough: bytes 8 to 11 must read WEBP. Otherwise the loop
        // moves on, and the input can still end up as TGA or as no format.
        if (format == ImageFormat::WebP && (bytes.size() < 12 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)) {
            continue;
        }
        return format;
    }
    // TGA is tried last, so any input matching a signature is never tested as TGA.
    if (plausible_tga(bytes)) return ImageFormat::Tga;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_path(const std::filesystem::path& path) {
    // extension() includes the leading dot, so an empty or bare "." extension has fewer than two
    // characters. Under std::filesystem rules a name such as ".png" has an empty extension and
    // yields nullopt.
    std::string ext = path.extension().string();
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    // Only ASCII capitals are lowered and other bytes are left alone, so "PNG" matches "png".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    static constexpr std::array<std::pair<std::string_view, ImageFormat>, 21> extensions{{
        {"png", ImageFormat::Png},     {"jpg", ImageFormat::Jpeg},          {"jpeg", ImageFormat::Jpeg},
        {"gif", ImageFormat::Gif},     {"webp", ImageFormat::WebP},         {"tif", ImageFormat::Tiff},
        {"tiff", ImageFormat::Tiff},   {"tga", ImageFormat::Tga},           {"dds", ImageFormat::Dds},
        {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},           {"hdr", ImageFormat::Hdr},
        {"exr", ImageFormat::OpenExr}, {"pbm", ImageFormat::Pnm},           {"pam", ImageFormat::Pnm},
        {"ppm", ImageFormat::Pnm},     {"pgm", ImageFormat::Pnm},           {"pnm", ImageFormat::Pnm},
        {"ff", ImageFormat::Farbfeld}, {"farbfeld", ImageFormat::Farbfeld}, {"qoi", ImageFormat::Qoi},
    }};
    // Matching is exact, so an extension missing from the table, such as "avif", gives nullopt.
    for (const auto& [name, format] : extensions) {
        if (ext == name) return format;
    }
    return std::nullopt;
}

}  // namespace tarnwick::image
