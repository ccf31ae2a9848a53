#pragma once

// The system's standard folders, passed by reference so that tests can redirect every one of
// them. Only the interface lives here (header-only); the definitions library implements it and
// provides defaultInstance.

#include <foundation/Path.h>

namespace zv {

class ZvPaths
{
public:
    ZvPaths() = default;
    ZvPaths(const ZvPaths&) = default;
    ZvPaths(ZvPaths&&) = default;
    ZvPaths& operator=(const ZvPaths&) = default;
    ZvPaths& operator=(ZvPaths&&) = default;
    virtual ~ZvPaths() = default;

    /// The user's own data folder.
    virtual Path userQuorDirPath() const = 0;
    /// The data folder shared by all users of the workstation; the user's data folder when
    /// there is none. Never throws and creates nothing.
    virtual Path publicQuorDirPath() const = 0;
    /// The folder that holds the running program's binaries.
    virtual Path binFolderPath() const = 0;

    /// The process-wide instance (defined by the definitions library).
    static ZvPaths& defaultInstance();
};

} // namespace zv
