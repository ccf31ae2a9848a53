// The 8- and 16-bit TIFF frame readers (quantised float and complex frames, both dimensions):
// the first byte picks the reader, the rest is the file. Codes are re-derived on writing, so the
// round trip keeps the dimensions, not the exact values.

#include "FuzzSupport.h"

#include <framestore/serialization/SerializerNBitsTiff.h>

namespace {

template <typename T, std::size_t N, int bits>
void readAndWriteBack(const QByteArray& file)
{
    const zv::framedata::SerializeNBitsTiff<T, N, bits, 0> serializer;
    zv::fuzz::Frame<T, N> frame;
    if (!zv::fuzz::readFrame(serializer, file, frame) || frame.count() == 0)
        return;
    zv::fuzz::writeAndReread(serializer, frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size,
                         {readAndWriteBack<float, 2, 8>, readAndWriteBack<float, 3, 8>, readAndWriteBack<float, 2, 16>,
                          readAndWriteBack<float, 3, 16>, readAndWriteBack<float2, 2, 8>,
                          readAndWriteBack<float2, 3, 8>, readAndWriteBack<float2, 2, 16>,
                          readAndWriteBack<float2, 3, 16>});
    return 0;
}
