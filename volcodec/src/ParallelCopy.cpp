/*
 * Splits a byte range into a few contiguous pieces and runs a read or copy on each in parallel.
 * The three public functions differ only in the work they hand to inPieces, which waits for all
 * pieces before it returns. Pieces write to disjoint parts of the destination, so they need no
 * lock.
 */
#include "ParallelCopy.h"

#include "FileStream.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

namespace volcodec {
namespace {

// Pieces of at least this size; at most MAX_PIECES of them.
constexpr long long MIN_PIECE = 8LL << 20;
constexpr long long MAX_PIECES = 4;

// Runs piece(first, size) over the range, the first piece on the calling thread.
template <class Piece>
bool inPieces(long long bytes, Piece&& piece)
{
    // 20 MiB gives 2 pieces of 10 MiB; 100 MiB would give 12 and is held to 4 of 25 MiB. Below 16
    // MiB, zero included, the single piece runs on the calling thread.
    const long long pieces = std::clamp(bytes / MIN_PIECE, 1LL, MAX_PIECES);
    const long long each = bytes / pieces;
    std::vector<std::future<bool>> others;
    for (long long i = 1; i < pieces; ++i) {
        const long long first = i * each;
        // The last piece also takes the remainder of the division, so no tail bytes are lost.
        const long long size = i == pieces - 1 ? bytes - first : each;
        others.push_back(std::async(std::launch::async, [&piece, first, size] { return piece(first, size); }));
    }
    bool good = piece(0, pieces == 1 ? bytes : each);
    // get() stands before && so that it runs even after a failure: each thread must finish while
    // piece and the buffers are still alive.
    for (auto& other : others)
        good = other.get() && good;
    return good;
}

} // namespace

bool parallelRead(FileStream& file, long long offset, void* destination, long long bytes)
{
    auto* out = static_cast<char*>(destination);
    return inPieces(bytes, [&file, offset, out](long long first, long long size) {
        return file.readAt(offset + first, out + first, size);
    });
}

bool parallelReadCopy(FileStream& file, long long offset, void* destination, void* copy, long long bytes)
{
    // Small enough to stay in the second-level cache between the read and the copy.
    static constexpr long long STEP = 1LL << 20;
    auto* out = static_cast<char*>(destination);
    auto* again = static_cast<char*>(copy);
    return inPieces(bytes, [&file, offset, out, again](long long first, long long size) {
        for (long long done = 0; done < size; done += STEP) {
            const long long step = std::min(STEP, size - done);
            if (!file.readAt(offset + first + done, out + first + done, step))
                return false;
            std::memcpy(again + first + done, out + first + done, static_cast<std::size_t>(step));
        }
        return true;
    });
}

// The ranges must not overlap, as memcpy requires. The result of inPieces is dropped because this
// piece cannot return false.
void parallelCopy(void* destination, const void* source, long long bytes)
{
    auto* out = static_cast<char*>(destination);
    const auto* in = static_cast<const char*>(source);
    inPieces(bytes, [out, in](long long first, long long size) {
        std::memcpy(out + first, in + first, static_cast<std::size_t>(size));
        return true;
    });
}

} // namespace volcodec
