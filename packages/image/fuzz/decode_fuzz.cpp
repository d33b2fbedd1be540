// One format's decoder on any bytes: an image inside the limits whose every pixel can be read,
// or an error with a reason. The format comes from TARNWICK_FUZZ_EXTENSION, as a file name would.
#include <tarnwick/image/decode.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::image;
    static const ImageFormat format = *format_from_path("input." TARNWICK_FUZZ_EXTENSION);
    const auto decoded = load_from_memory(std::span(data, size), format);
    if (!decoded.ok()) {
        const std::string& message = decoded.error().message();
        // A reason follows the decoder's prefix: "cannot decode PNG: " alone would be none.
        require(!message.empty() && !message.ends_with(": "));
        return 0;
    }
    require(decoded->width() > 0 && decoded->height() > 0);
    require(std::uint64_t{decoded->width()} * decoded->height() <= max_image_pixels);
    // Converting reads every sample, so a sample the decoder never wrote or placed outside the
    // buffer shows under the sanitizers.
    std::vector<std::uint8_t> row(std::size_t{decoded->width()} * 4);
    for (std::uint32_t y = 0; y < decoded->height(); ++y) decoded->read_rgba8_rows(y, 1, row);
    return 0;
}
