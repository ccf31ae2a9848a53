#include "data_ops/Sequentializer.h"

#include "data_ops/DataOps.h"
#include "data_ops/LogAndThrow.h"
#include "impl/OnDiskTiffBuilder.h"

#include <framestore/serialization/tiffutils.h>

#include <boost/filesystem/operations.hpp>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::data_ops {

namespace {

struct OpenFile
{
    /// The handle with the text its error handler writes, both until the close.
    TiffFile handle;
    /// A page failed on it: libtiff's handle is unusable and the file incomplete.
    bool failed = false;
};

/// The write failure's text with the file and what went wrong there (libtiff's step and the
/// system's reason), for a user who has to make room or pick another folder.
std::string writeFailure(const std::string& files)
{
    return std::string(tiffutils::WRITE_ERROR_MESSAGE) + " (" + files + ")";
}

std::string fileAndReason(const boost::filesystem::path& path, const std::string& reason)
{
    return reason.empty() ? path.string() : path.string() + ": " + reason;
}

} // namespace

struct Sequentializer::Private
{
    bool singleFile = false;
    bool bigTiff = false;
    boost::filesystem::path current;
    std::map<boost::filesystem::path, OpenFile> files;

    OpenFile& fileFor(const boost::filesystem::path& target)
    {
        if (singleFile && target != current) {
            closeAll();
            current = target;
        }
        auto found = files.find(target);
        if (found == files.end())
            found = files.emplace(target, OpenFile{openTiffForWriting(target, bigTiff), false}).first;
        return found->second;
    }

    template <typename T>
    void appendPage(const T* pixels, int rows, int columns, const boost::filesystem::path& target)
    {
        OpenFile& file = fileFor(target);
        if (file.failed)
            logAndThrow<RuntimeError>(ZV_HERE, writeFailure(fileAndReason(target, *file.handle.error)));
        try {
            errno = 0;
            tiffutils::put<T, 2>()(file.handle.tif, pixels, {rows, columns}, tiffutils::Compression::None, false);
        } catch (const RuntimeError&) {
            file.failed = true;
            logAndThrow<RuntimeError>(ZV_HERE, writeFailure(fileAndReason(target, *file.handle.error)));
        } catch (...) {
            file.failed = true;
            throw;
        }
    }

    /// Closes and forgets every file; throws when one of them could not be completed.
    void closeAll()
    {
        std::vector<std::string> incomplete;
        for (auto& [path, file] : files) {
            bool complete = !file.failed;
            try {
                errno = 0;
                // A handle on which a page failed is not written again before it is closed.
                if (complete && !tiffutils::flush(file.handle.tif))
                    complete = false;
                tiffutils::close(file.handle.tif);
            } catch (const std::exception& error) {
                opsLog()->error("{}:{} Closing {} failed: {}", ZV_HERE, path.string(), error.what());
                complete = false;
            }
            if (!complete) {
                incomplete.push_back(fileAndReason(path, *file.handle.error));
                // A file missing pages (a full disk) is no result: it does not stay to be taken for one.
                boost::system::error_code ignored;
                boost::filesystem::remove(path, ignored);
            }
        }
        files.clear();
        if (!incomplete.empty()) {
            std::string names;
            for (const std::string& name : incomplete)
                names += (names.empty() ? "" : ", ") + name;
            logAndThrow<RuntimeError>(ZV_HERE, writeFailure("incomplete: " + names));
        }
    }
};

Sequentializer::Sequentializer(bool singleFile, bool bigTiff) : d(std::make_unique<Private>())
{
    d->singleFile = singleFile;
    d->bigTiff = bigTiff;
}

Sequentializer::~Sequentializer()
{
    try {
        d->closeAll();
    } catch (const std::exception& error) {
        opsLog()->critical("{}:{} Exception occurred while closing TIFF: {}", ZV_HERE, error.what());
    }
}

void Sequentializer::addImage(const framedata::FluoImage& image, const boost::filesystem::path& target)
{
    d->appendPage(image.data(), image.dims()[0], image.dims()[1], target);
}

void Sequentializer::addFrame(const framedata::RIPlane& plane, const boost::filesystem::path& target)
{
    d->appendPage(plane.data(), plane.dims()[0], plane.dims()[1], target);
}

void Sequentializer::addMask(const memory::ManagedCPUArray<unsigned short, 2>& mask,
                             const boost::filesystem::path& target)
{
    d->appendPage(mask.data(), static_cast<int>(mask.shape()[0]), static_cast<int>(mask.shape()[1]), target);
}

void Sequentializer::addColorImage(const QImage& image, const boost::filesystem::path& target)
{
    const int width = image.width();
    const int height = image.height();
    if (static_cast<std::int64_t>(width) * height == 0)
        throw std::logic_error("Empty arrays are not supported");
    // RGBA8888 holds the bytes R, G, B, A in memory order, not premultiplied: one little-endian
    // 32-bit value per pixel, as the page stores it.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint32_t> values(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* line = rgba.constScanLine(y);
        std::uint32_t* out = values.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + 4 * x;
            out[x] =
                std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        }
    }
    d->appendPage(values.data(), height, width, target);
}

void Sequentializer::clear()
{
    d->closeAll();
}

void Sequentializer::finish()
{
    d->closeAll();
}

std::unique_ptr<ISequentializer> createSequentializer(bool singleFile)
{
    return std::make_unique<Sequentializer>(singleFile, false);
}

} // namespace zv::data_ops
