// Compressed float arrays (.xvol array files, the record database's blobs): the dimensions are
// read from the header, and a stream of a modest size is decoded. A stream that decodes must
// decode again to the same values.

#include "FuzzSupport.h"

#include <storage/utils/FloatArrayCompression.h>

#include <memory/UnmanagedConstArray.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({size}, data);
    zv::storage::ArrayDimensions dims{};
    try {
        dims = zv::storage::compressedDimensions(input);
    } catch (const zv::RuntimeError&) {
        return 0;
    }
    const std::size_t count = dims[0] * dims[1] * dims[2] * dims[3];
    if (count > (std::size_t(1) << 16))
        return 0;
    std::vector<float> first(count);
    std::vector<float> second(count);
    try {
        zv::storage::decompressArray(input, first.data(), dims);
    } catch (const zv::RuntimeError&) {
        return 0;
    }
    zv::storage::decompressArray(input, second.data(), dims);
    zv::fuzz::check(std::memcmp(first.data(), second.data(), count * sizeof(float)) == 0,
                    "values of a second decoding");
    return 0;
}
