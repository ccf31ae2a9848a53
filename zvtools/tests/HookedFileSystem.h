/*
 * Each override looks at its own std::function first: a hook that is set decides the result alone,
 * an empty one passes the call on to MemoryFileSystem. Hooks can be set, replaced or put back to
 * nullptr between two calls, so a test can build its files with the plain operations and switch a
 * failure on afterwards. Operations that have no hook here are inherited unchanged.
 */
#pragma once

#include <testsupport/MemoryFileSystem.h>

#include <functional>
#include <string>

namespace zv::test {

/// The in-memory file system with single operations replaceable per test, for the failures that
/// no real disk produces on demand. A hook may call the plain operation through MemoryFileSystem::.
class HookedFileSystem : public MemoryFileSystem
{
public:
    // A hook that calls the same operation on the object itself, without the MemoryFileSystem::
    // qualifier, would end up in the hook again and recurse without end.
    std::function<bool(const Path&)> onExists;
    std::function<bool(const Path&)> onRemove;
    std::function<bool(const Path&)> onRemoveAll;
    std::function<bool(const Path&)> onCreateDirectories;
    std::function<bool(const Path&, const Path&)> onCopyFile;
    std::function<QByteArray(const Path&)> onReadAll;
    std::function<bool(const Path&, const QByteArray&)> onCreateExclusive;
    std::function<std::string(const Path&, const Path&)> onCreateOwnedFolders;

    bool exists(const Path& p) override { return onExists ? onExists(p) : MemoryFileSystem::exists(p); }
    bool remove(const Path& p) override { return onRemove ? onRemove(p) : MemoryFileSystem::remove(p); }
    bool removeAll(const Path& p) override { return onRemoveAll ? onRemoveAll(p) : MemoryFileSystem::removeAll(p); }
    bool createDirectories(const Path& p) override
    {
        return onCreateDirectories ? onCreateDirectories(p) : MemoryFileSystem::createDirectories(p);
    }
    bool copyFile(const Path& s, const Path& t) override
    {
        return onCopyFile ? onCopyFile(s, t) : MemoryFileSystem::copyFile(s, t);
    }
    QByteArray readAll(const Path& p) override { return onReadAll ? onReadAll(p) : MemoryFileSystem::readAll(p); }
    bool createExclusive(const Path& p, const QByteArray& d) override
    {
        return onCreateExclusive ? onCreateExclusive(p, d) : MemoryFileSystem::createExclusive(p, d);
    }
    std::string createOwnedFolders(const Path& b, const Path& f) override
    {
        return onCreateOwnedFolders ? onCreateOwnedFolders(b, f) : MemoryFileSystem::createOwnedFolders(b, f);
    }
};

} // namespace zv::test
