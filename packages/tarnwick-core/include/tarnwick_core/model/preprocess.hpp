#pragma once
// Turns a decoded image into the vision encoder's patch matrix and patch grid.

#include <tarnwick/error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::image {
class DecodedImage;
}

namespace tarnwick_core::model {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Memory for large buffers that are written once in full: fresh pages, in huge pages where
// the system offers them, so the first touch costs fewer page faults.
void* allocate_large_buffer(std::size_t bytes);
void release_large_buffer(void* pointer, std::size_t bytes) noexcept;

// Leaves new elements uninitialised: the patch matrix is large and written exactly once.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large_buffer(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_large_buffer(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PatchMatrix = std::vector<float, UninitializedAllocator<float>>;

struct PreprocessedImage {
    // Row-major [grid_h * grid_w, patch_values]: one row per patch, the patches of each
    // merge block on consecutive rows.
    PatchMatrix flatten_patches;
    std::size_t patch_values = 0;  // 3 * temporal_patch_size * patch_size^2
    std::uint32_t grid_h = 0;
    std::uint32_t grid_w = 0;
};

// The size an image of width x height is resized to: both sides multiples of `factor`
// (merge size times patch size), the pixel count brought within the model's budget.
// Refuses sizes beyond the budget or beyond 32-bit arithmetic.
tarnwick::Result<ImageSize> target_size(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t factor);

// Resizes, normalises to [-1, 1], repeats into temporal_patch_size frames and cuts into
// patch_size x patch_size patches; logs a DEBUG dump of the result.
tarnwick::Result<PreprocessedImage> preprocess_image(const tarnwick::image::DecodedImage& image,
                                                     std::uint64_t patch_size,
                                                     std::uint64_t temporal_patch_size,
                                                     std::uint64_t merge_size);

}  // namespace tarnwick_core::model
