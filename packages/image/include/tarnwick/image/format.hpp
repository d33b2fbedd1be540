#pragma once
// The file formats the image layer decodes, recognised by content or by file name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick::image {

enum class ImageFormat : std::uint8_t {
    Png,
    Jpeg,
    Gif,
    WebP,
    Pnm,
    Tiff,
    Tga,
    Dds,
    Bmp,
    Ico,
    Hdr,
    OpenExr,
    Farbfeld,
    Qoi,
};

std::string_view to_string(ImageFormat format);

// The format announced by the leading bytes (TGA, which has no signature, by a plausible
// header); nothing when no format matches.
std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> bytes);

// The format named by the path's extension, compared without regard to ASCII case.
std::optional<ImageFormat> format_from_path(const std::filesystem::path& path);

}  // namespace tarnwick::image
