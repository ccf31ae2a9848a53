// The raw frame reader, for every element type and both dimensions (first byte picks the
// reader). A frame it reads is written back byte for byte.

#include "FuzzSupport.h"

#include <framestore/serialization/SerializerRaw.h>

namespace {

template <typename T, std::size_t N>
void readAndWriteBack(const QByteArray& file)
{
    const zv::framedata::SerializerRaw<T, N> serializer;
    zv::fuzz::Frame<T, N> frame;
    if (!zv::fuzz::readFrame(serializer, file, frame))
        return;
    zv::fuzz::check(serializer.serialize(frame.elements.get(), frame.dims) == file, "bytes after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size,
                         {readAndWriteBack<unsigned char, 2>, readAndWriteBack<unsigned char, 3>,
                          readAndWriteBack<unsigned int, 2>, readAndWriteBack<unsigned int, 3>,
                          readAndWriteBack<float, 2>, readAndWriteBack<float, 3>, readAndWriteBack<float2, 2>,
                          readAndWriteBack<float2, 3>});
    return 0;
}
