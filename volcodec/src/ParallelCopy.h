#pragma once

// Bulk moves of whole frames, split over a few threads: one thread alone cannot saturate the
// memory bus or the page cache, and a frame is read or copied on every decode.

namespace volcodec {

class FileStream;

/// Reads bytes at offset into destination; false when any piece is short or fails.
bool parallelRead(FileStream& file, long long offset, void* destination, long long bytes);

/// Reads bytes at offset into destination and copies them on to copy, piece by piece while each
/// piece is still in the processor's cache; false when any piece is short or fails (copy then
/// holds part of the data).
bool parallelReadCopy(FileStream& file, long long offset, void* destination, void* copy, long long bytes);

/// memcpy of bytes from source to destination.
void parallelCopy(void* destination, const void* source, long long bytes);

} // namespace volcodec
