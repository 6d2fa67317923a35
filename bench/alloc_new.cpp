// The global operator new and delete, counted; they allocate from the C
// library directly so that one allocation is counted once.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "alloc_counter.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

void* Allocate(std::size_t size) {
    morvel_bench_count_allocation();
    if (size == 0) { size = 1; }
    for (;;) {
        if (void* p = __libc_malloc(size)) { return p; }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) { throw std::bad_alloc(); }
        handler();
    }
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    morvel_bench_count_allocation();
    if (size == 0) { size = 1; }
    for (;;) {
        if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size)) { return p; }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) { throw std::bad_alloc(); }
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }

void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace morvel_bench {

bool AllocationCountingWorks() {
    const AllocationWindow viaMalloc;
    // Volatile, so that the compiler may not pair the calls away.
    void* volatile block = std::malloc(16);
    const bool mallocCounted = viaMalloc.Count() == 1;
    std::free(block);

    const AllocationWindow viaNew;
    int* volatile object = new int(1);
    const bool newCounted = viaNew.Count() == 1;
    delete object;
    return mallocCounted && newCounted;
}

}  // namespace morvel_bench
