#pragma once
// Shared driver for the formats decoded by stb_image (those without a decoder library made for
// untrusted input here). Each format's source compiles its own private copy of stb_image
// restricted to that format, so a file is never decoded as another.

#include "codecs.hpp"

#include <cstddef>

namespace tarnwick::image::codecs::stb {

// stb allocates through these: one buffer may not exceed the image memory limit, which also
// stops a small compressed stream from inflating without bound.
void* allocate(std::size_t size);
void* reallocate(void* pointer, std::size_t size);
void release(void* pointer);

struct Api {
    const char* format_name;
    int (*info)(const unsigned char*, int, int*, int*, int*);
    int (*is_16_bit)(const unsigned char*, int);
    unsigned char* (*load_8)(const unsigned char*, int, int*, int*, int*, int);
    unsigned short* (*load_16)(const unsigned char*, int, int*, int*, int*, int);
    const char* (*failure_reason)();
    void (*clear_failure_reason)();  // stb keeps the last reason per thread, and may set none
    void (*free_image)(void*);
    // Most pixels one byte of the file can describe (runs included): a header claiming more than
    // the data can fill is refused before decoding, since stb reads missing data as zeros.
    std::uint64_t max_pixels_per_byte;
};

Result<DecodedImage> decode(const Api& api, Bytes bytes);

}  // namespace tarnwick::image::codecs::stb

#define STBI_MALLOC(size) ::tarnwick::image::codecs::stb::allocate(size)
#define STBI_REALLOC(pointer, size) ::tarnwick::image::codecs::stb::reallocate(pointer, size)
#define STBI_FREE(pointer) ::tarnwick::image::codecs::stb::release(pointer)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)

// Defines stb_image for one format in the including source, with decode_<name>.
#define TARNWICK_STB_CODEC(name, label, pixels_per_byte)                    \
    namespace tarnwick::image::codecs {                                     \
    Result<DecodedImage> decode_##name(Bytes bytes) {                       \
        static const stb::Api api{label,                                    \
                                  stbi_info_from_memory,                    \
                                  stbi_is_16_bit_from_memory,               \
                                  stbi_load_from_memory,                    \
                                  stbi_load_16_from_memory,                 \
                                  stbi_failure_reason,                      \
                                  [] { stbi__g_failure_reason = nullptr; }, \
                                  stbi_image_free,                          \
                                  pixels_per_byte};                         \
        return stb::decode(api, bytes);                                     \
    }                                                                       \
    }
