/*
 * Counts heap allocations by defining the C allocation functions itself: each allocating function
 * adds one to a shared counter, then hands the work to the C library's __libc_ entry points.
 * Callers read the total with allocationCount and can ask countsAllocations first, since sanitizer
 * builds leave the counter at zero.
 */
#include "testsupport/AllocationCount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

// Constant-initialized, so allocations made while other static objects are being constructed are
// counted too.
std::atomic<long long> g_allocations{0};

} // namespace

// The C library's own entry points, which the forwarders below call after counting (not under a
// sanitizer, whose allocator stands in for them: no allocations are counted then).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

extern "C" {

void* malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    // Counts one per call, even when the block is resized in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    // Failure is reported through the return value, and the caller's pointer stays untouched.
    if (p == nullptr)
        return ENOMEM;
    *pointer = p;
    return 0;
}

// Frees aren't counted, so the total doesn't fall; compare two readings taken around the code of
// interest.
void free(void* pointer)
{
    __libc_free(pointer);
}

} // extern "C"
#endif

namespace zv::test {

bool countsAllocations()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

long long allocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}

} // namespace zv::test
