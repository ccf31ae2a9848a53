#pragma once

// A lock shared between processes through one file that holds the time it was taken. A lock
// that is more than an hour old, dated more than an hour ahead, or whose content is no date at
// all counts as left behind (stale) and no longer blocks anyone. All file work goes through an
// IFileSystem and all waiting through a DelayProvider, so that fakes can stand in for both.
// No in-process locking: any thread may use a FileLock or destroy a guard.

#include <zvtools/Exception.h>

#include <foundation/DelayProvider.h>
#include <foundation/IFileSystem.h>
#include <foundation/Path.h>

#include <memory>
#include <string>

namespace zv {

struct FileLockError : public Exception
{
    explicit FileLockError(const std::string& message);
    FileLockError(const FileLockError& other) = default;
    ~FileLockError() override;
    void raise() const override;
    FileLockError* clone() const override;
};

/// Owner of a taken lock: removes the lock file when destroyed.
class FileLockGuard
{
public:
    FileLockGuard(IFileSystem& fileSystem, DelayProvider& delayProvider, const Path& lockFile);
    FileLockGuard(const FileLockGuard&) = delete;
    FileLockGuard& operator=(const FileLockGuard&) = delete;
    /// Removes the lock file with retries; never throws: a failure is logged, and the file left
    /// behind stops blocking others once it is stale.
    virtual ~FileLockGuard();

private:
    IFileSystem& m_fileSystem;
    DelayProvider& m_delayProvider;
    Path m_lockFile;
};

class FileLock
{
public:
    /// Touches no file.
    FileLock(IFileSystem& fileSystem, DelayProvider& delayProvider, const Path& lockFile);

    /// Takes the lock: a stale lock file is replaced, and the file is created exclusively, so
    /// that of two processes taking a free lock only one succeeds. Throws FileLockError
    /// "A lock is already active" or "Could not write lock to disk".
    std::unique_ptr<FileLockGuard> acquire() const;
    /// The lock file exists and is not stale.
    bool isActive() const;
    /// The content is no date, or a date more than one hour away from now (past or future).
    /// Content that is there but cannot be read counts as a live lock of someone else.
    bool isExpired() const;
    /// The lock file exists and is expired.
    bool isStale() const;
    /// Removes the lock file, retrying failures that the file system reports as RuntimeError.
    void remove() const;

    const Path& path() const { return m_lockFile; }

private:
    Path m_lockFile;
    IFileSystem& m_fileSystem;
    DelayProvider& m_delayProvider;
};

} // namespace zv
