#include "codecs.hpp"

#include <string>

namespace tarnwick::image::codecs {

Result<void> check_size(std::string_view format, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return Error(std::string(format) + ": image has no pixels");
    // Either side alone above the limit would make the product overflow for 64-bit inputs.
    if (width > max_image_pixels || height > max_image_pixels || width * height > max_image_pixels) {
        return Error(std::string(format) + ": image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels exceeds the limit of " + std::to_string(max_image_pixels) + " pixels");
    }
    return {};
}

}  // namespace tarnwick::image::codecs
