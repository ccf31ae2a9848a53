#pragma once

// Unpacks update packages (zip files) into a folder with libzip, for the updater installer.

#include <zvtools/IZipExtractor.h>

namespace zv::storage {

/// Stateless; concurrent calls on different destinations are independent. Entry names are
/// checked before anything is written: an archive holding an absolute name, a ".." element or
/// a symbolic link is refused as a whole.
class ZipExtractor final : public IZipExtractor
{
public:
    ZipExtractor() = default;
    ZipExtractor(const ZipExtractor&) = default;
    ZipExtractor(ZipExtractor&&) = default;
    ZipExtractor& operator=(const ZipExtractor&) = default;
    ZipExtractor& operator=(ZipExtractor&&) = default;
    ~ZipExtractor() = default;

    /// Creates destination, then writes every file entry below it (parents created, existing
    /// files overwritten, links at a target replaced) and returns true. The folders below
    /// destination on an entry's way get 0755 (made now or before), each file 0644, or 0755 when
    /// its Unix entry carries an execute bit, whatever the umask: the updater runs from there. Failures throw
    /// zv::RuntimeError "Could not unzip update package (...)." (logged first); files written
    /// before a failure stay.
    bool unzip(const Path& archive, const Path& destination) const override;
};

} // namespace zv::storage
