/*
 * Gives access to one zip archive through a libzip handle held in Impl, open from construction
 * until close or destruction. Public operations take the mutex in Impl and then delegate to the
 * libzip helpers. Written contents are kept in memory beside the handle, because libzip reads them
 * only while closing. Call close() to learn whether the archive could be written, since the
 * destructor merely logs a failure.
 */
#include "storage/accessors/libzip/ZipAccessorLZ.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/libzip/LibzipUtils.h"
#include "storage/utils/ExtractionTarget.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <zip.h>

#include <mutex>

namespace zv::storage {

// Its own methods take no lock: whoever calls closeHandle or uses the handle must hold the mutex,
// except during construction and destruction.
struct ZipAccessorLZ::Impl
{
    Impl(const boost::filesystem::path& path, open_mode mode)
    {
        zip_error_init(&error);
        int code = 0;
        // Modes other than READ_ONLY create the archive if it is missing, whereas READ_ONLY fails
        // on a missing file.
        handle = zip_open(stringFromPath(path).c_str(), mode == READ_ONLY ? ZIP_RDONLY : ZIP_CREATE, &code);
        if (handle == nullptr) {
            // The destructor does not run when a constructor throws, so the error object is
            // released by hand.
            zip_error_fini(&error);
            logAndThrow<RuntimeError>(ZV_HERE, "Zip error code " + std::to_string(code)
                                                   + " while running zv::storage::ZipAccessorLZ::Impl::Impl@"
                                                   + std::to_string(__LINE__) + " : ");
        }
        libzip::numItems(handle);
    }

    ~Impl()
    {
        closeHandle();
        zip_error_fini(&error);
    }

    /// Writes the archive; on failure logs, discards it and answers libzip's result.
    int closeHandle()
    {
        // Stays 0 when the handle is already gone, which makes repeated closing harmless.
        int result = 0;
        if (handle != nullptr) {
            result = zip_close(handle);
            if (result < 0) {
                logger::getLogger("Storage")->warn("Cannot close zip archive");
                // A failed zip_close leaves the archive allocated, so it must be discarded, which
                // drops the pending changes.
                zip_discard(handle);
            }
            handle = nullptr;
        }
        // Must follow the close or discard, as queued sources point into these arrays until then.
        written.clear();
        return result;
    }

    zip_error_t error;
    // Null once closed; later reads then fail in the libzip helpers.
    zip_t* handle = nullptr;
    /// libzip reads the written arrays at close: they stay alive until then.
    std::vector<QByteArray> written;
    // Not recursive, so a method holding it must not call another public method that locks.
    std::mutex mutex;
};

ZipAccessorLZ::ZipAccessorLZ(const boost::filesystem::path& path, open_mode mode, EventNotifier* notifier)
    : Accessor(path, notifier), m_impl(std::make_unique<Impl>(path, mode))
{
    // Qualified because this class's own open always throws. It runs only after Impl has opened
    // the archive.
    Accessor::open(mode);
}

// A moved-from accessor has no Impl, and only the destructor tests for that, so it may just be
// destroyed or assigned to.
ZipAccessorLZ::ZipAccessorLZ(ZipAccessorLZ&&) noexcept = default;
ZipAccessorLZ& ZipAccessorLZ::operator=(ZipAccessorLZ&&) noexcept = default;

ZipAccessorLZ::~ZipAccessorLZ()
{
    if (m_impl) {
        std::lock_guard lock(m_impl->mutex);
        // The result is dropped as a destructor should not throw. Impl's destructor calls this
        // again and finds a null handle.
        m_impl->closeHandle();
    }
}

void ZipAccessorLZ::open(open_mode)
{
    logAndThrow<LogicError>(ZV_HERE, "Changing open mode is not allowed");
}

void ZipAccessorLZ::close()
{
    int result = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        result = m_impl->closeHandle();
    }
    // Runs before the result is checked, so the base class is closed even when writing the archive
    // failed.
    Accessor::close();
    libzip::checkResult("zv::storage::ZipAccessorLZ::close", __LINE__, result, nullptr);
}

std::vector<boost::filesystem::path> ZipAccessorLZ::listFiles() const
{
    std::lock_guard lock(m_impl->mutex);
    return libzip::listFiles(m_impl->handle);
}

std::uint64_t ZipAccessorLZ::numFiles() const
{
    // Takes no lock itself because listFiles does. Directory entries are not counted: "a/" and
    // "a/b" give 1.
    return listFiles().size();
}

QByteArray ZipAccessorLZ::readFile(const boost::filesystem::path& name) const
{
    std::lock_guard lock(m_impl->mutex);
    return libzip::readFile(m_impl->handle, name);
}

QByteArray ZipAccessorLZ::readFile(const boost::filesystem::path& name, std::uint64_t limit) const
{
    std::lock_guard lock(m_impl->mutex);
    return libzip::readFile(m_impl->handle, name, limit);
}

void ZipAccessorLZ::writeFile(QByteArray content, const boost::filesystem::path& name)
{
    std::lock_guard lock(m_impl->mutex);
    libzip::writeFile(m_impl->handle, content, name);
    // Moving a QByteArray hands over its heap buffer without relocating the bytes, so the pointer
    // given to libzip stays valid, even when the vector grows. If the add throws, nothing is
    // stored.
    m_impl->written.push_back(std::move(content));
}

bool ZipAccessorLZ::rmFile(const boost::filesystem::path& name)
{
    std::lock_guard lock(m_impl->mutex);
    return libzip::rmFile(m_impl->handle, name);
}

std::uint64_t ZipAccessorLZ::sizeOnDisk() const
{
    std::lock_guard lock(m_impl->mutex);
    return Accessor::sizeOnDisk();
}

void ZipAccessorLZ::extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination) const
{
    // readFile locks and unlocks by itself; the destination is then written without blocking other
    // users of the archive. The whole entry is held in memory.
    const QByteArray content = readFile(name);
    writeExtractedFile(destination, content.constData(), static_cast<std::size_t>(content.size()));
}

std::uint64_t ZipAccessorLZ::extractFile(const boost::filesystem::path& name,
                                         const boost::filesystem::path& destination, std::uint64_t limit) const
{
    // Held for the entire extraction, since the entry is decompressed piece by piece while the
    // destination is written. Memory use stays near one chunk, not the entry size.
    std::lock_guard lock(m_impl->mutex);
    ExtractedFileWriter writer(destination);
    const std::uint64_t written =
        libzip::readInParts(m_impl->handle, name, limit,
                            [&writer](const char* data, std::size_t size) { return writer.append(data, size); });
    // Reached only after the full declared size was read and accepted; a refused append already
    // threw inside readInParts.
    if (!writer.finish())
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot write " + destination.string());
    return written;
}

} // namespace zv::storage
