#include "data_ops/FileLoader.h"

#include "data_ops/LogAndThrow.h"
#include "utils/TiffFiles.h"

#include <framestore/serialization/tiffutils.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace zv::data_ops::file_loader {

namespace {

bool fileExists(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    return boost::filesystem::exists(path, error) && !error;
}

/// The open file; every libtiff failure to open is thrown with libtiff's text.
TiffFile openForReading(const boost::filesystem::path& path)
{
    TiffFile file = openTiffFile(path, "r");
    if (!file.tif)
        logAndThrow<RuntimeError>(ZV_HERE, *file.error);
    return file;
}

/// get<T, N> on the open file, which is closed whatever happens.
template <typename T, std::size_t N>
std::pair<std::unique_ptr<T[]>, std::array<int, N>> readAndClose(const TiffFile& file)
{
    try {
        auto [data, dims] = tiffutils::get<T, N>()(file.tif, false);
        std::unique_ptr<T[]> owned(data);
        tiffutils::close(file.tif);
        return {std::move(owned), dims};
    } catch (...) {
        tiffutils::close(file.tif);
        throw;
    }
}

template <typename T, std::size_t N>
std::pair<std::unique_ptr<T[]>, std::array<int, N>> loadImage(const boost::filesystem::path& path)
{
    if (!fileExists(path))
        logAndThrow<RuntimeError>(ZV_HERE, "File " + quotedPath(path) + " does not exist");
    return readAndClose<T, N>(openForReading(path));
}

} // namespace

memory::ManagedCPUArray<unsigned short, 2> loadMask(const boost::filesystem::path& path)
{
    if (!fileExists(path))
        logAndThrow<RuntimeError>(ZV_HERE, "File does not exist: " + quotedPath(path));
    auto [data, dims] = readAndClose<unsigned short, 2>(openForReading(path));
    memory::ManagedCPUArray<unsigned short, 2> mask(
        {static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1])});
    std::copy_n(data.get(), mask.count(), mask.data());
    return mask;
}

std::pair<std::unique_ptr<float[]>, std::array<int, 2>> loadTiff(const boost::filesystem::path& path)
{
    return loadImage<float, 2>(path);
}

std::pair<std::unique_ptr<const float[]>, std::array<int, 3>> loadTiffStack(const boost::filesystem::path& path)
{
    auto [data, dims] = loadImage<float, 3>(path);
    return {std::unique_ptr<const float[]>(data.release()), dims};
}

std::pair<std::unique_ptr<const unsigned char[]>, std::array<int, 3>> loadFluoTiffStack(
    const boost::filesystem::path& path)
{
    auto [data, dims] = loadImage<unsigned char, 3>(path);
    return {std::unique_ptr<const unsigned char[]>(data.release()), dims};
}

} // namespace zv::data_ops::file_loader
