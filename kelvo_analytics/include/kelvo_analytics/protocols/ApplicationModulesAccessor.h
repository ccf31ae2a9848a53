#pragma once

// An application module: a ".zip" archive that bundles protocol packages (its ".ka" entries).
// The module is indexed by name when it is opened; a package is read only when asked for, one at
// a time, so that a module never holds more than one package in memory.

#include <storage/accessors/libzip/ZipAccessorLZ.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace zv::kelvo_analytics {

/// One thread at a time, like its base.
class ApplicationModulesAccessor : public storage::ZipAccessorLZ
{
public:
    /// The most a package may hold, as it declares and as it is read: 256 MiB.
    static constexpr std::uint64_t MAX_PACKAGE_SIZE = std::uint64_t{256} << 20;

    /// Fails with zv::InvalidArgument "Extension must be .zip" (case-sensitive) or "File <path>
    /// doesn t exist" before anything is opened, with the archive accessor's error for a file
    /// that is no zip, and with zv::RuntimeError "Error while loading data <reason>" when the
    /// entries cannot be listed: a module is either indexed whole or not at all.
    explicit ApplicationModulesAccessor(const boost::filesystem::path& path);
    ~ApplicationModulesAccessor() override;

    /// The names of the ".ka" entries, in path order.
    const std::vector<boost::filesystem::path>& packages() const;
    /// The bytes of that package. A package that declares more than MAX_PACKAGE_SIZE, or whose data
    /// run past what it declares, is refused with zv::RuntimeError "Refused package <name>: <the
    /// archive's reason>" before more than its declared size is held; so is one that cannot be
    /// read.
    QByteArray readPackage(const boost::filesystem::path& name) const;

private:
    std::vector<boost::filesystem::path> m_packages;
};

} // namespace zv::kelvo_analytics
