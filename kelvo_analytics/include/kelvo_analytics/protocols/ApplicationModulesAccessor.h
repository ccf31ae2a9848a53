#pragma once

// An application module: a ".zip" archive that bundles protocol packages (its ".ka" entries).
// All packages are read into memory when the module is opened, so that the installer can walk
// them without reading the archive again.

#include <storage/accessors/libzip/ZipAccessorLZ.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <map>
#include <memory>

namespace zv::kelvo_analytics {

/// One thread at a time, like its base.
class ApplicationModulesAccessor : public storage::ZipAccessorLZ
{
public:
    using Index = std::map<boost::filesystem::path, QByteArray>;

    /// Fails with zv::InvalidArgument "Extension must be .zip" (case-sensitive) or "File <path>
    /// doesn t exist" before anything is opened, with the archive accessor's error for a file
    /// that is no zip, and with zv::RuntimeError "Error while loading data <reason>" when an entry
    /// cannot be listed or read: a module is either indexed whole or not at all.
    explicit ApplicationModulesAccessor(const boost::filesystem::path& path);
    ~ApplicationModulesAccessor() override;

    /// The ".ka" entries with their bytes, in path order.
    Index::const_iterator begin() const;
    Index::const_iterator end() const;

private:
    std::unique_ptr<Index> m_index;
};

} // namespace zv::kelvo_analytics
