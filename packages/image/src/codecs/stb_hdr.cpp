#include "stb_common.hpp"

#define STBI_ONLY_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// Run-length scan lines repeat up to 127 pixels per two bytes in each of four channels.
TARNWICK_STB_CODEC(hdr, "Radiance HDR", stbi_loadf_from_memory, 32)
