/*
 * Writes arrays as uncompressed TIFF to a byte array or a stream and reads them back from bytes.
 * The byte-array overload runs the stream overload on an in-memory stream, and the stream overload
 * goes the other way when its target cannot report a position.
 */
#include "framestore/serialization/SerializeTiff.h"

#include "framestore/LogAndThrow.h"
#include "framestore/serialization/tiffutils.h"

#include <logging/Logger.h>

#include <boost/iostreams/stream.hpp>

namespace zv::framedata {

template <typename T, std::size_t N>
QByteArray SerializeTiff<T, N>::serialize(const T* data, const Dimensions& dims) const
{
    tiffutils::QByteArrayStreamWrapper wrapper;
    // The stream works on its own copy of the wrapper, so reading the bytes from wrapper relies on
    // copies sharing one buffer.
    boost::iostreams::stream<tiffutils::QByteArrayStreamWrapper> stream(wrapper);
    serialize(data, dims, stream);
    return wrapper.data();
}

template <typename T, std::size_t N>
void SerializeTiff<T, N>::serialize(const T* data, const Dimensions& dims, std::ostream& stream) const
{
    if (!stream)
        logAndThrow<RuntimeError>(ZV_HERE, tiffutils::WRITE_ERROR_MESSAGE);
    // A stream without a position cannot be written through the TIFF handle, so the file is built
    // in memory and sent in one piece. The in-memory stream must report a position, or the two
    // overloads would call each other without end.
    if (stream.tellp() == std::streampos(-1)) {
        const QByteArray bytes = serialize(data, dims);
        if (!stream.write(bytes.constData(), bytes.size()).flush())
            logAndThrow<RuntimeError>(ZV_HERE, tiffutils::WRITE_ERROR_MESSAGE);
        return;
    }
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForWriting(stream);
    tiffutils::put<T, N>()(handle.get(), data, dims, tiffutils::Compression::None, true);
    // Closed before the flush, so that whatever closing still writes is flushed and checked too.
    handle.close();
    if (!stream.flush())
        logAndThrow<RuntimeError>(ZV_HERE, tiffutils::WRITE_ERROR_MESSAGE);
}

// The caller takes over the returned array and must free it with delete[].
template <typename T, std::size_t N>
std::tuple<T*, typename SerializeTiff<T, N>::Dimensions> SerializeTiff<T, N>::unserialize(const QByteArray& bytes) const
{
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForReading(tiffutils::QByteArrayStreamWrapper(bytes));
    return tiffutils::get<T, N>()(handle.get(), true);
}

// The member definitions are visible only in this source file, so a type or dimension not listed
// here fails at link time.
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
