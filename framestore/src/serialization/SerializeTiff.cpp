#include "framestore/serialization/SerializeTiff.h"

#include "framestore/serialization/tiffutils.h"

namespace zv::framedata {

template <typename T, std::size_t N>
QByteArray SerializeTiff<T, N>::serialize(const T* data, const Dimensions& dims) const
{
    tiffutils::QByteArrayStreamWrapper wrapper;
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForWriting(wrapper);
    tiffutils::put<T, N>()(handle.get(), data, dims, tiffutils::Compression::None, true);
    handle.close();
    return wrapper.data();
}

template <typename T, std::size_t N>
std::tuple<T*, typename SerializeTiff<T, N>::Dimensions> SerializeTiff<T, N>::unserialize(const QByteArray& bytes) const
{
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForReading(tiffutils::QByteArrayStreamWrapper(bytes));
    return tiffutils::get<T, N>()(handle.get(), true);
}

template class SerializeTiff<unsigned char, 2>;
template class SerializeTiff<unsigned char, 3>;
template class SerializeTiff<unsigned short, 2>;
template class SerializeTiff<unsigned short, 3>;
template class SerializeTiff<unsigned int, 2>;
template class SerializeTiff<unsigned int, 3>;
template class SerializeTiff<float, 2>;
template class SerializeTiff<float, 3>;
template class SerializeTiff<float2, 2>;
template class SerializeTiff<float2, 3>;

} // namespace zv::framedata
