/* The C allocation functions, counted and then served by the C library's own
 * allocator (its __libc_ entry points), so that memory from either side may be
 * freed by the other. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "alloc_counter.h"

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

static uint64_t allocations;

void morvel_bench_count_allocation(void) { __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED); }

uint64_t morvel_bench_allocations(void) { return __atomic_load_n(&allocations, __ATOMIC_RELAXED); }

void* malloc(size_t size) {
    morvel_bench_count_allocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    morvel_bench_count_allocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    morvel_bench_count_allocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(size_t alignment, size_t size) {
    morvel_bench_count_allocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    morvel_bench_count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) { return EINVAL; }
    morvel_bench_count_allocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL) { return ENOMEM; }
    *out = pointer;
    return 0;
}
