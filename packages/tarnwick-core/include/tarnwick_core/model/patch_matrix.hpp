#pragma once
// The float buffer of a patch matrix: large, fresh, and written exactly once in full.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick_core::model {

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

}  // namespace tarnwick_core::model
