/*
 * Allocates buffers under 8 MiB with operator new and larger ones as private anonymous mappings
 * with a huge-page hint. Release takes the same byte count so it picks the matching way to free.
 */
#include <tarnwick_core/model/patch_matrix.hpp>

#include <sys/mman.h>

#include <new>

namespace tarnwick_core::model {

namespace {
constexpr std::size_t large_buffer = 8u << 20;
}

void* allocate_large_buffer(std::size_t bytes) {
    if (bytes < large_buffer) return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: fine to be refused
    return p;
}

void release_large_buffer(void* pointer, std::size_t bytes) noexcept {
    if (bytes < large_buffer) {
        ::operator delete(pointer);
    } else {
        ::munmap(pointer, bytes);
    }
}

}  // namespace tarnwick_core::model
