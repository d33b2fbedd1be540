#pragma once
// Exact resizing with the Catmull-Rom cubic filter.

#include <tarnwick/error.hpp>
#include <tarnwick/image/decoded_image.hpp>

#include <cstdint>

namespace tarnwick::image {

// Resamples to exactly width x height in the image's own pixel format: a separable
// Catmull-Rom filter (vertical pass, then horizontal) whose support widens with the
// downscale factor, edge windows renormalised, integer samples clamped and rounded to
// nearest (halves away from zero); float samples keep their range. An axis whose size does
// not change is not filtered, and an unchanged size gives an exact copy. A source without
// pixels gives a zero-filled result.
Result<DecodedImage> resize_exact(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tarnwick::image
