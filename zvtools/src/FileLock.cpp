/*
 * Implements a lock between processes as a file holding the time it was taken. FileLock::acquire()
 * creates the file exclusively and returns a guard, whose destructor removes it again. A lock
 * whose time is more than an hour away from now counts as abandoned, and the next acquire()
 * replaces it.
 */
#include "zvtools/FileLock.h"

#include "zvtools/Retry.h"

#include <foundation/DateTime.h>
#include <foundation/Duration.h>
#include <logging/Guard.h>
#include <logging/Logger.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <vector>

namespace zv {

namespace {

const std::string LOCK_ACTIVE = "A lock is already active";
const std::string LOCK_NOT_WRITTEN = "Could not write lock to disk";
const std::string LOCK_NOT_REMOVED = "Could not remove lock file";

void removeWithRetry(IFileSystem& fileSystem, DelayProvider& delayProvider, const Path& lockFile)
{
    using namespace zv::duration::literals;
    // The pauses handed to retry add up to 41.6 seconds.
    const std::vector<std::chrono::duration<double, std::milli>> delays = {
        100_ms, 500_ms, std::chrono::duration<double, std::milli>(1_s), std::chrono::duration<double, std::milli>(10_s),
        std::chrono::duration<double, std::milli>(30_s)};
    retry(
        [&] {
            // A file that is already gone counts as success; throwing is how an attempt tells
            // retry that it failed.
            if (fileSystem.exists(lockFile) && !fileSystem.remove(lockFile))
                throw FileLockError(LOCK_NOT_REMOVED);
        },
        delayProvider, delays, LOCK_NOT_REMOVED);
}

} // namespace

FileLockError::FileLockError(const std::string& message) : Exception(message) {}

FileLockError::~FileLockError() = default;

// Throws with the static type FileLockError, so handlers for that type match; an inherited version
// would throw only the base type.
void FileLockError::raise() const
{
    throw *this;
}

FileLockError* FileLockError::clone() const
{
    return new FileLockError(*this);
}

// Creates nothing: the lock file must already have been written, and the guard takes over its
// removal.
FileLockGuard::FileLockGuard(IFileSystem& fileSystem, DelayProvider& delayProvider, const Path& lockFile)
    : m_fileSystem(fileSystem), m_delayProvider(delayProvider), m_lockFile(lockFile)
{
}

// Removal throws when the file stays, and an exception leaving a destructor would end the program,
// so it runs inside logger::guard.
FileLockGuard::~FileLockGuard()
{
    logger::guard("Tools", ZV_HERE, "Could not remove lock file " + m_lockFile.asString(),
                  [this] { removeWithRetry(m_fileSystem, m_delayProvider, m_lockFile); });
}

FileLock::FileLock(IFileSystem& fileSystem, DelayProvider& delayProvider, const Path& lockFile)
    : m_lockFile(lockFile), m_fileSystem(fileSystem), m_delayProvider(delayProvider)
{
}

std::unique_ptr<FileLockGuard> FileLock::acquire() const
{
    if (isActive())
        tools::logAndThrow<FileLockError>(logger::located(ZV_HERE, LOCK_ACTIVE), LOCK_ACTIVE, spdlog::level::err);
    // The exclusive create below needs the name free. Asked again, not assumed: another process
    // may have taken the lock since the check above.
    // Nothing removed means another process cleared it first; the exclusive create decides.
    if (isStale())
        (void)m_fileSystem.remove(m_lockFile);
    // This is the text isExpired() later parses to tell the lock's age.
    const QByteArray stamp = QByteArray::fromStdString(dateTimeToIsoString(currentDateTime()));
    if (m_fileSystem.createExclusive(m_lockFile, stamp))
        return std::make_unique<FileLockGuard>(m_fileSystem, m_delayProvider, m_lockFile);
    // Something there now means another process was quicker.
    if (m_fileSystem.exists(m_lockFile))
        tools::logAndThrow<FileLockError>(logger::located(ZV_HERE, LOCK_ACTIVE), LOCK_ACTIVE, spdlog::level::err);
    // Creation failed and no file is there, so the write itself went wrong rather than another
    // process winning.
    tools::logAndThrow<FileLockError>(logger::located(ZV_HERE, LOCK_NOT_WRITTEN), LOCK_NOT_WRITTEN, spdlog::level::err);
}

// A missing file is neither active nor stale; an existing one is one or the other, depending on
// isExpired().
bool FileLock::isActive() const
{
    return m_fileSystem.exists(m_lockFile) && !isExpired();
}

bool FileLock::isStale() const
{
    return m_fileSystem.exists(m_lockFile) && isExpired();
}

bool FileLock::isExpired() const
{
    // Empty content may mean an empty file or a failed read, so isEmpty() is asked to tell them
    // apart. An unreadable lock is respected as not expired.
    const QByteArray content = m_fileSystem.readAll(m_lockFile);
    if (content.isEmpty()) {
        // An empty file is a torn lock; a file with content we may not read is someone else's.
        bool unreadable = false;
        try {
            unreadable = !m_fileSystem.isEmpty(m_lockFile);
        } catch (const std::exception&) {
            // Gone in the meantime: nothing left to respect.
        }
        if (unreadable)
            return false;
    }
    const auto taken = dateTimeFromIsoString(content.toStdString());
    // Without an ordinary date no age can be computed; such a lock counts as expired, or it would
    // block every later acquire().
    if (taken.is_special())
        return true;
    const boost::posix_time::time_duration age = currentDateTime() - taken;
    const boost::posix_time::time_duration limit = boost::posix_time::hours(1);
    // A stamp 59 minutes old still holds, one 61 minutes old doesn't. The second test covers
    // clocks that were set back: a stamp two hours ahead gives an age of -2 hours and expires too.
    return age > limit || age < -limit;
}

// Removes the file whatever its age and whoever wrote it, and throws if it can't.
void FileLock::remove() const
{
    removeWithRetry(m_fileSystem, m_delayProvider, m_lockFile);
}

} // namespace zv
