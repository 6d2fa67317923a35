// Counts every heap allocation the benchmark process makes: the global
// operator new (all its forms) and the C allocation functions are replaced in
// each benchmark binary and count before they hand over to the C library's
// allocator. A shared library loaded at run time (the plug-in) binds to the
// same replacements, so its allocations are counted too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocations made so far by the whole process. */
uint64_t morvel_bench_allocations(void);
/* Counts one allocation: every replaced allocation function calls it. */
void morvel_bench_count_allocation(void);

#ifdef __cplusplus
}

#include <cstdint>

namespace morvel_bench {

// Allocations made between its construction and Count().
class AllocationWindow {
public:
    AllocationWindow() : start_(morvel_bench_allocations()) {}
    std::uint64_t Count() const { return morvel_bench_allocations() - start_; }

private:
    std::uint64_t start_;
};

// Makes one allocation through malloc and one through new and checks that both
// were counted: a build that did not replace them would report zero for any
// code and prove nothing.
[[nodiscard]] bool AllocationCountingWorks();

}  // namespace morvel_bench
#endif
