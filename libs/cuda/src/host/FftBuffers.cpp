#include "FftBuffers.h"

#include <fftw3.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace zv::gpu::host {
namespace {

// Every block starts on a cache line, enough for FFTW's widest vectors (AVX-512).
constexpr std::size_t ALIGNMENT = 64;
// Size classes of powers of two, from a cache line to 4 MiB; larger blocks (the arrays of a
// volume) go straight to the C library and back.
constexpr int SMALLEST_CLASS = 6;
constexpr int LARGEST_CLASS = 22;
constexpr int CLASSES = LARGEST_CLASS - SMALLEST_CLASS + 1;
// What one thread keeps at most: a few blocks of each class, and 8 MiB in all (an execution takes
// and gives back its buffers one after the other, a few at a time on each thread).
constexpr int KEPT_PER_CLASS = 8;
constexpr std::size_t KEPT_BYTES = std::size_t(8) << 20;

// Blocks asked of the C library (a list that had none of the class, or a block too large).
std::atomic<long long> g_fresh{0};

/// The class of a request of size bytes; CLASSES when it is too large to keep.
int classOf(std::size_t size)
{
    if (size <= (std::size_t(1) << SMALLEST_CLASS))
        return 0;
    const int bits = static_cast<int>(std::bit_width(size - 1));
    return bits > LARGEST_CLASS ? CLASSES : bits - SMALLEST_CLASS;
}

/// The class of a block from the C library, by the size it holds: a block of class c holds at
/// least its class's size and less than twice it.
int classOfBlock(void* block)
{
    const std::size_t usable = malloc_usable_size(block);
    if (usable < (std::size_t(1) << SMALLEST_CLASS))
        return CLASSES;
    const int bits = static_cast<int>(std::bit_width(usable)) - 1;
    return bits > LARGEST_CLASS ? CLASSES : bits - SMALLEST_CLASS;
}

struct FreeBlock
{
    FreeBlock* next;
};

class Lists
{
public:
    Lists() = default;
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;
    ~Lists();

    void* take(int c)
    {
        FreeBlock* block = m_heads[c];
        if (block == nullptr)
            return nullptr;
        m_heads[c] = block->next;
        --m_counts[c];
        m_bytes -= std::size_t(1) << (c + SMALLEST_CLASS);
        return block;
    }

    bool keep(void* p, int c)
    {
        const std::size_t bytes = std::size_t(1) << (c + SMALLEST_CLASS);
        if (m_counts[c] >= KEPT_PER_CLASS || m_bytes + bytes > KEPT_BYTES)
            return false;
        auto* block = static_cast<FreeBlock*>(p);
        block->next = m_heads[c];
        m_heads[c] = block;
        ++m_counts[c];
        m_bytes += bytes;
        return true;
    }

private:
    std::array<FreeBlock*, CLASSES> m_heads{};
    std::array<int, CLASSES> m_counts{};
    std::size_t m_bytes = 0;
};

// Trivially destructible, so still readable while the thread's other objects are destroyed: after
// the lists have gone, blocks go straight back to the C library.
thread_local bool t_listsGone = false;
// Set by the replacement's calls on this thread: whether FFTW reaches them.
thread_local bool t_reached = false;

Lists::~Lists()
{
    t_listsGone = true;
    for (FreeBlock* head : m_heads)
        while (head != nullptr)
            std::free(std::exchange(head, head->next));
}

Lists* lists()
{
    if (t_listsGone)
        return nullptr;
    thread_local Lists own;
    return &own;
}

void* allocate(std::size_t size)
{
    t_reached = true;
    const int c = classOf(size);
    if (c < CLASSES) {
        if (Lists* kept = lists())
            if (void* block = kept->take(c))
                return block;
        size = std::size_t(1) << (c + SMALLEST_CLASS);
    }
    g_fresh.fetch_add(1, std::memory_order_relaxed);
    return memalign(ALIGNMENT, size);
}

void release(void* block)
{
    if (block == nullptr)
        return;
    const int c = classOfBlock(block);
    if (c < CLASSES)
        if (Lists* kept = lists(); kept != nullptr && kept->keep(block, c))
            return;
    std::free(block);
}

} // namespace

bool buffersRecycled()
{
    static const bool recycled = [] {
        // fftwf_malloc reaches FFTW's allocation function through the same binding as FFTW's
        // planner and solvers.
        t_reached = false;
        void* probe = fftwf_malloc(16);
        const bool reached = t_reached;
        fftwf_free(probe);
        return reached;
    }();
    return recycled;
}

long long freshFftBuffers()
{
    return g_fresh.load(std::memory_order_relaxed);
}

} // namespace zv::gpu::host

// FFTW's allocation functions, in place of its own (a plain memalign and free): FFTW calls them
// through its library's symbol table, which binds them to the first library of the process that
// defines them.
extern "C" void* fftwf_kernel_malloc(std::size_t n)
{
    return zv::gpu::host::allocate(n);
}

extern "C" void fftwf_kernel_free(void* p)
{
    zv::gpu::host::release(p);
}
