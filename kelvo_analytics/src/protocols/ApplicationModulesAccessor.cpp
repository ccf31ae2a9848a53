#include "kelvo_analytics/protocols/ApplicationModulesAccessor.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace zv::kelvo_analytics {
namespace {

const boost::filesystem::path& checkedModulePath(const boost::filesystem::path& path)
{
    if (path.extension().string() != names::ARCHIVE_EXTENSION)
        logAndThrow<zv::InvalidArgument>(ZV_HERE, std::string("Extension must be ") + names::ARCHIVE_EXTENSION);
    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error))
        logAndThrow<zv::InvalidArgument>(ZV_HERE, "File " + path.string() + " doesn t exist");
    return path;
}

} // namespace

ApplicationModulesAccessor::ApplicationModulesAccessor(const boost::filesystem::path& path)
    : storage::ZipAccessorLZ(checkedModulePath(path), storage::open_mode::READ_ONLY, nullptr)
{
    try {
        for (const boost::filesystem::path& entry : listFiles()) {
            if (entry.extension().string() == names::PACKAGE_EXTENSION)
                m_packages.push_back(entry);
        }
    } catch (const zv::RuntimeError& error) {
        // A partly indexed module would let an installer report packages it silently skipped.
        m_packages.clear();
        logAndThrow<zv::RuntimeError>(ZV_HERE, std::string("Error while loading data ") + error.what());
    }
    std::sort(m_packages.begin(), m_packages.end());
}

ApplicationModulesAccessor::~ApplicationModulesAccessor() = default;

const std::vector<boost::filesystem::path>& ApplicationModulesAccessor::packages() const
{
    return m_packages;
}

QByteArray ApplicationModulesAccessor::readPackage(const boost::filesystem::path& name) const
{
    try {
        return readFile(name, MAX_PACKAGE_SIZE);
    } catch (const zv::RuntimeError& error) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused package " + name.generic_string() + ": " + error.what());
    }
}

} // namespace zv::kelvo_analytics
