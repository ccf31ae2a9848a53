#include "foundation/Features.h"

#include "foundation/FeatureFlagsRegistry.h"

#include <stdexcept>

namespace zv {

Flag::Flag(const std::string& name, bool defaultState) : m_name(name), m_default(defaultState)
{
    if (!Features::list.emplace(name, *this).second)
        throw std::runtime_error("Duplicate feature flag");
}

Flag::operator bool() const
{
    return FeatureFlagsRegistry::getInstance().isEnabled(*this);
}

// The map is defined first so that it exists before the flags register in it.
std::map<std::string, Flag> Features::list;

const Flag Features::DashboardV2{"DashboardV2", false};
const Flag Features::LTCAHotFix{"LTCAHotFix", false};
const Flag Features::SMAProtocol{"SMAProtocol", false};
const Flag Features::computePerWellFeature{"ComputePerWellFeature", false};

} // namespace zv
