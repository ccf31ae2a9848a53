#include "kelvo_analytics/protocols/ApplicationModulesAccessor.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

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
    : storage::ZipAccessorLZ(checkedModulePath(path), storage::open_mode::READ_ONLY, nullptr),
      m_index(std::make_unique<Index>())
{
    try {
        for (const boost::filesystem::path& entry : listFiles()) {
            if (entry.extension().string() == names::PACKAGE_EXTENSION)
                m_index->emplace(entry, readFile(entry));
        }
    } catch (const zv::RuntimeError& error) {
        // A partly indexed module would let an installer report packages it silently skipped.
        m_index->clear();
        logAndThrow<zv::RuntimeError>(ZV_HERE, std::string("Error while loading data ") + error.what());
    }
}

ApplicationModulesAccessor::~ApplicationModulesAccessor() = default;

ApplicationModulesAccessor::Index::const_iterator ApplicationModulesAccessor::begin() const
{
    return m_index->cbegin();
}

ApplicationModulesAccessor::Index::const_iterator ApplicationModulesAccessor::end() const
{
    return m_index->cend();
}

} // namespace zv::kelvo_analytics
