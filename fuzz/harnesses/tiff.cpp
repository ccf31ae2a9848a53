// The typed TIFF frame reader, for every element type and both dimensions: the first byte picks
// the reader, the rest is the file. What it reads must come back unchanged through the writer.

#include "FuzzSupport.h"

#include <framestore/serialization/SerializeTiff.h>

#include <cstring>

namespace {

template <typename T, std::size_t N>
void readAndWriteBack(const QByteArray& file)
{
    const zv::framedata::SerializeTiff<T, N> serializer;
    zv::fuzz::Frame<T, N> frame;
    if (!zv::fuzz::readFrame(serializer, file, frame) || frame.count() == 0)
        return;
    const auto reread = zv::fuzz::writeAndReread(serializer, frame);
    zv::fuzz::check(std::memcmp(static_cast<const void*>(reread.elements.get()),
                                static_cast<const void*>(frame.elements.get()), frame.count() * sizeof(T))
                        == 0,
                    "elements after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size,
                         {readAndWriteBack<unsigned char, 2>, readAndWriteBack<unsigned char, 3>,
                          readAndWriteBack<unsigned short, 2>, readAndWriteBack<unsigned short, 3>,
                          readAndWriteBack<unsigned int, 2>, readAndWriteBack<unsigned int, 3>,
                          readAndWriteBack<float, 2>, readAndWriteBack<float, 3>, readAndWriteBack<float2, 2>,
                          readAndWriteBack<float2, 3>});
    return 0;
}
