/*
 * Keeps a whole zip archive in memory, in a libzip buffer source, and serves it through the
 * accessor interface. The constructor fills the source from the caller's bytes or seeds it with
 * one directory entry, and dump copies the current bytes out again. Reads and changes of entries
 * lock the mutex, open a short-lived zip_t over the source, work on it through the libzip helpers
 * and close it, which commits the changes. No zip_t outlives the call that opened it, so what
 * calls share is the source, its error record and the mutex.
 */
#include "storage/accessors/libzip/ZipMemoryAccessor.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/libzip/LibzipUtils.h"
#include "storage/utils/ExtractionTarget.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <zip.h>

#include <cstdio>
#include <mutex>

namespace zv::storage {

namespace {

// 2^31 - 1 is 2147483647: dump accepts an archive of exactly that many bytes and refuses one of
// 2147483648.
constexpr zip_int64_t MAX_ARCHIVE_SIZE = (zip_int64_t{1} << 31) - 1;

} // namespace

struct ZipMemoryAccessor::Impl
{
    /// An archive opened over the buffer; closing it commits its changes into the buffer.
    class HeldArchive
    {
    public:
        explicit HeldArchive(zip_t* archive) : m_archive(archive) {}
        // Two copies would close or discard the same zip_t twice. archive() can still return by
        // value, because the returned temporary is built directly in the caller's variable.
        HeldArchive(const HeldArchive&) = delete;
        HeldArchive& operator=(const HeldArchive&) = delete;
        ~HeldArchive()
        {
            if (m_archive != nullptr)
                zip_discard(m_archive);
        }
        zip_t* get() const { return m_archive; }
        /// Commits; a failure leaves the buffer as it was and throws the result check.
        void close()
        {
            zip_t* archive = m_archive;
            // Cleared before zip_close, which frees the archive on success: the destructor must
            // not discard it again, not even when the check below throws.
            m_archive = nullptr;
            const int result = zip_close(archive);
            // A failed zip_close leaves the zip_t allocated, so it is discarded here.
            if (result < 0)
                zip_discard(archive);
            libzip::checkResult("zv::storage::ZipMemoryAccessor::Impl::HeldArchive::close", __LINE__, result, nullptr);
        }

    private:
        zip_t* m_archive;
    };

    explicit Impl(const QByteArray& bytes)
    {
        zip_error_init(&error);
        source = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source == nullptr) {
            // Copied before zip_error_fini, which releases the text that zip_error_strerror points
            // to.
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            logAndThrow<RuntimeError>(ZV_HERE, "Cannot create ZIP buffer : " + text);
        }
        // ~Impl does not run when this constructor throws, so the catch block has to release the
        // source and the error itself.
        try {
            if (bytes.isEmpty()) {
                // libzip removes an archive that is closed without entries; the one directory
                // entry leaves a real zip in the buffer for later opens.
                HeldArchive seeded = archive(ZIP_TRUNCATE);
                libzip::checkResult("zv::storage::ZipMemoryAccessor::Impl::Impl", __LINE__,
                                    zip_dir_add(seeded.get(), ".kelvo-archive", ZIP_FL_ENC_UTF_8), seeded.get());
                seeded.close();
            } else {
                const std::string function = "zv::storage::ZipMemoryAccessor::Impl::Impl";
                libzip::checkResult(function, __LINE__, zip_source_begin_write(source), nullptr);
                const zip_int64_t written =
                    zip_source_write(source, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()));
                // A short write counts as a failure just as -1 does, and is rolled back before the
                // check below throws.
                if (written != bytes.size())
                    zip_source_rollback_write(source);
                libzip::checkResult(function, __LINE__, written == bytes.size() ? 0 : -1, nullptr);
                libzip::checkResult(function, __LINE__, zip_source_commit_write(source), nullptr);
                // Opening it once refuses bytes that are no zip.
                archive(ZIP_RDONLY).close();
            }
        } catch (...) {
            zip_source_free(source);
            zip_error_fini(&error);
            throw;
        }
    }

    ~Impl()
    {
        zip_source_free(source);
        zip_error_fini(&error);
    }

    // Callers outside the constructor hold the mutex, because error and source are shared. On
    // success the extra reference goes when the HeldArchive is closed or discarded.
    HeldArchive archive(int flags)
    {
        // The archive takes one reference; the buffer outlives it.
        zip_source_keep(source);
        // The record may still hold the details of an earlier failed open, so it is released
        // before it is used again.
        zip_error_fini(&error);
        zip_error_init(&error);
        zip_t* opened = zip_open_from_source(source, flags, &error);
        // A failed open does not take over the reference added above, so it is given back here.
        if (opened == nullptr) {
            zip_source_free(source);
            logAndThrow<RuntimeError>(ZV_HERE, std::string("Cannot open archive: ") + zip_error_strerror(&error));
        }
        return HeldArchive(opened);
    }

    zip_error_t error;
    zip_source_t* source = nullptr;
    std::mutex mutex;
};

ZipMemoryAccessor::ZipMemoryAccessor() : ZipMemoryAccessor(QByteArray(), nullptr) {}

ZipMemoryAccessor::ZipMemoryAccessor(EventNotifier* notifier) : ZipMemoryAccessor(QByteArray(), notifier) {}

ZipMemoryAccessor::ZipMemoryAccessor(const QByteArray& bytes, EventNotifier* notifier)
    : Accessor(boost::filesystem::path(), notifier), m_impl(std::make_unique<Impl>(bytes))
{
    // The qualified call reaches the base class, as this class's own open only logs a warning.
    // Empty bytes give CREATE, which is what the two shorter constructors end up with.
    Accessor::open(bytes.isEmpty() ? CREATE : READ_WRITE);
}

ZipMemoryAccessor::ZipMemoryAccessor(ZipMemoryAccessor&&) noexcept = default;
ZipMemoryAccessor& ZipMemoryAccessor::operator=(ZipMemoryAccessor&&) noexcept = default;
ZipMemoryAccessor::~ZipMemoryAccessor() = default;

void ZipMemoryAccessor::open(open_mode)
{
    logger::getLogger("Storage")->warn("Opening a memory archive does nothing");
}

void ZipMemoryAccessor::close()
{
    logger::getLogger("Storage")->warn("Closing a memory archive does nothing");
}

std::vector<boost::filesystem::path> ZipMemoryAccessor::listFiles() const
{
    // Declared before the archive, so that on an exception the archive is discarded while the
    // mutex is still held.
    std::lock_guard lock(m_impl->mutex);
    Impl::HeldArchive held = m_impl->archive(ZIP_RDONLY);
    auto files = libzip::listFiles(held.get());
    held.close();
    return files;
}

std::uint64_t ZipMemoryAccessor::numFiles() const
{
    // listFiles takes the mutex, which is not recursive: locking it here too would deadlock.
    return listFiles().size();
}

QByteArray ZipMemoryAccessor::readFile(const boost::filesystem::path& name) const
{
    std::lock_guard lock(m_impl->mutex);
    Impl::HeldArchive held = m_impl->archive(ZIP_RDONLY);
    QByteArray content = libzip::readFile(held.get(), name);
    held.close();
    return content;
}

QByteArray ZipMemoryAccessor::readFile(const boost::filesystem::path& name, std::uint64_t limit) const
{
    std::lock_guard lock(m_impl->mutex);
    Impl::HeldArchive held = m_impl->archive(ZIP_RDONLY);
    QByteArray content = libzip::readFile(held.get(), name, limit);
    held.close();
    return content;
}

void ZipMemoryAccessor::writeFile(QByteArray content, const boost::filesystem::path& name)
{
    std::lock_guard lock(m_impl->mutex);
    Impl::HeldArchive held = m_impl->archive(0);
    // libzip reads added data when the archive is closed; content is a by-value parameter and
    // outlives that. If the helper throws, the uncommitted change is discarded.
    libzip::writeFile(held.get(), content, name);
    held.close();
}

bool ZipMemoryAccessor::rmFile(const boost::filesystem::path& name)
{
    try {
        std::lock_guard lock(m_impl->mutex);
        Impl::HeldArchive held = m_impl->archive(0);
        // Returning here discards the archive uncommitted. A false result also covers an open or
        // commit that threw, so it does not prove that the entry was absent.
        if (!libzip::rmFile(held.get(), name))
            return false;
        held.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ZipMemoryAccessor::extractFile(const boost::filesystem::path& name,
                                    const boost::filesystem::path& destination) const
{
    // readFile has released the mutex by the time the destination is written, so slow disk output
    // does not hold up other calls.
    const QByteArray content = readFile(name);
    writeExtractedFile(destination, content.constData(), static_cast<std::size_t>(content.size()));
}

std::uint64_t ZipMemoryAccessor::sizeOnDisk() const
{
    static const std::string function = "zv::storage::ZipMemoryAccessor::sizeOnDisk";
    std::lock_guard lock(m_impl->mutex);
    zip_source_t* source = m_impl->source;
    libzip::checkResult(function, __LINE__, zip_source_open(source), nullptr);
    zip_stat_t stat;
    zip_stat_init(&stat);
    const int seek = zip_source_seek(source, 0, SEEK_SET);
    const int stated = seek < 0 ? -1 : zip_source_stat(source, &stat);
    // Closed before either result is checked, since a throwing check would otherwise leave the
    // source open. After a failed seek, stat is not tried and stated is -1.
    zip_source_close(source);
    libzip::checkResult(function, __LINE__, seek, nullptr);
    libzip::checkResult(function, __LINE__, stated, nullptr);
    return stat.comp_size;
}

QByteArray ZipMemoryAccessor::dump() const
{
    static const std::string function = "zv::storage::ZipMemoryAccessor::dump";
    std::lock_guard lock(m_impl->mutex);
    zip_source_t* source = m_impl->source;
    libzip::checkResult(function, __LINE__, zip_source_open(source), nullptr);
    // Closes the source on each way out, including the checks below that throw.
    struct Closer
    {
        zip_source_t* source;
        ~Closer() { zip_source_close(source); }
    } closer{source};
    // The length is the position at the end of the source; a second seek then returns to the start
    // for the read.
    libzip::checkResult(function, __LINE__, zip_source_seek(source, 0, SEEK_END), nullptr);
    const zip_int64_t length = zip_source_tell(source);
    libzip::checkResult(function, __LINE__, length, nullptr);
    if (length > MAX_ARCHIVE_SIZE) {
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot dump a memory archive of " + std::to_string(length)
                                               + " bytes; archives of 2 GiB or more are not supported");
    }
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    libzip::checkResult(function, __LINE__, zip_source_seek(source, 0, SEEK_SET), nullptr);
    const zip_int64_t got = zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(length));
    // The array was allocated uninitialised, so a short read must throw rather than hand out bytes
    // that were never filled.
    libzip::checkResult(function, __LINE__, got == length ? 0 : -1, nullptr);
    return bytes;
}

} // namespace zv::storage
