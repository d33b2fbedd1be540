#pragma once
// Decoding images from bytes in memory or from files.

#include <tarnwick/error.hpp>
#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/image/format.hpp>

#include <cstdint>
#include <filesystem>
#include <span>

namespace tarnwick::image {

// Decodes bytes whose format is recognised from their content.
Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes);

// Decodes bytes as the given format, without looking at what they claim to be.
Result<DecodedImage> load_from_memory(std::span<const std::uint8_t> bytes, ImageFormat format);

// Reads and decodes a file in the format named by its extension (its content is not sniffed).
Result<DecodedImage> open(const std::filesystem::path& path);

}  // namespace tarnwick::image
