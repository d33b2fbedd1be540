#include "stb_common.hpp"

#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarnwick::image::codecs {
namespace {

// stb_image trusts the code counts of a Huffman table and writes past its 256 entries when
// they add up to more. Every byte pair that could open such a table segment is checked, so
// no reading of the stream can reach an oversized one.
bool huffman_tables_fit(Bytes b) {
    // Read as stb reads: bytes past the end are zeros, and a segment holds tables while its
    // remaining length is positive.
    auto byte = [&](std::size_t i) -> unsigned { return i < b.size() ? b[i] : 0u; };
    for (std::size_t at = 0; at + 1 < b.size(); ++at) {
        if (b[at] != 0xff || b[at + 1] != 0xc4) continue;
        std::size_t p = at + 2;
        long remaining = long(byte(p) << 8 | byte(p + 1)) - 2;
        p += 2;
        while (remaining > 0 && p < b.size()) {
            unsigned symbols = 0;
            for (std::size_t i = 1; i <= 16; ++i) symbols += byte(p + i);
            if (symbols > 256) return false;
            p += 17 + symbols;
            remaining -= long(17 + symbols);
        }
    }
    return true;
}

}  // namespace

Result<DecodedImage> decode_jpeg(Bytes bytes) {
    static const stb::Api api{"JPEG", stbi_info_from_memory, stbi_is_16_bit_from_memory,
                              stbi_load_from_memory, stbi_load_16_from_memory, nullptr,
                              stbi_failure_reason, stbi_image_free};
    if (!huffman_tables_fit(bytes)) return Error("cannot decode JPEG: corrupt Huffman table");
    return stb::decode(api, bytes);
}

}  // namespace tarnwick::image::codecs
