#pragma once
// Shared driver for the formats decoded by stb_image. Each format's source compiles its own
// private copy of stb_image restricted to that format, so a file is never decoded as another.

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
    float* (*load_float)(const unsigned char*, int, int*, int*, int*, int);  // HDR only
    const char* (*failure_reason)();
    void (*free_image)(void*);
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
#define TARNWICK_STB_CODEC(name, label, float_loader)                                   \
    namespace tarnwick::image::codecs {                                                 \
    Result<DecodedImage> decode_##name(Bytes bytes) {                                   \
        static const stb::Api api{label, stbi_info_from_memory, stbi_is_16_bit_from_memory, \
                                  stbi_load_from_memory, stbi_load_16_from_memory,      \
                                  float_loader, stbi_failure_reason, stbi_image_free};  \
        return stb::decode(api, bytes);                                                 \
    }                                                                                   \
    }
