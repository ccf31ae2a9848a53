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
    /// files overwritten, links at a target replaced) and returns true. Failures throw
    /// zv::RuntimeError "Could not unzip update package (...)." (logged first); files written
    /// before a failure stay.
    bool unzip(const Path& archive, const Path& destination) const override;
};

} // namespace zv::storage
