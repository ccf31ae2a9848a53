#pragma once

// Lossless compression of float arrays of up to four dimensions into one fpzip stream (its header,
// then its data, nothing of our own around it). The .xvol array files and the record database's
// float blobs are stored in this form.
//
// Dimensions are fpzip's nx, ny, nz, nf, x varying fastest: a row-major image of rows x columns
// is {columns, rows, 1, 1}. Failures are zv::RuntimeError, logged on "Storage". The functions keep
// no state and may run concurrently on different arrays.

#include <memory/Array.h>
#include <memory/ConstArray.h>

#include <array>
#include <cstddef>

namespace zv::storage {

/// nx, ny, nz, nf.
using ArrayDimensions = std::array<std::size_t, 4>;

/// The largest number of values a stream may announce; more is refused before anything is
/// allocated (1 GiB of floats).
inline constexpr std::size_t maxCompressedValues = std::size_t(1) << 28;

/// Writes the stream of the product of dims floats at values to the start of output and returns
/// its byte count. Precision 0 is lossless. An output too small fails ("Compression failed: ...");
/// four bytes per value plus 32 is always enough. Dimensions of 0 and products above
/// maxCompressedValues are refused, as the reader would refuse them.
std::size_t compressArray(const float* values, const ArrayDimensions& dims, memory::Array<unsigned char, 1>& output,
                          int precision);

/// Decodes the stream of input into destination, which has room for the product of dims floats,
/// after checking that the stream holds floats of exactly these dimensions. Returns the stream's
/// byte count (the count fpzip's own reader reports). Reads nothing outside input and writes
/// nothing outside the product of dims values, whatever the bytes hold: a damaged or forged
/// stream fails ("Decompression failed: ...").
std::size_t decompressArray(const memory::ConstArray<unsigned char, 1>& input, float* destination,
                            const ArrayDimensions& dims);

/// nx, ny, nz, nf from the stream's header; dimensions of 0 or below and products above
/// maxCompressedValues are refused.
ArrayDimensions compressedDimensions(const memory::ConstArray<unsigned char, 1>& input);

} // namespace zv::storage
