/*
 * Holds the ingredients of a custom acquisition: settings, iteration count and two lists of owned
 * actions. Copying the parameters clones every action, so the copy and the original share none.
 */
#include "acquisition/procedures/CustomAcquisitionParameters.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/fluo/FluoParameters.h>

#include <boost/filesystem/path.hpp>

namespace zv::acquisition::procedure {

namespace {

SetupMetadata defaultSetup()
{
    // Refractive-index volumes at every visit, as an area gets them by default: a period below 0
    // is no valid setting.
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(-1.0), -1, -1, 1, "No medium", RIType(1.33), false,
                                       FluoParametersList(), boost::filesystem::path());
    return SetupMetadata(settings, "SetupMetadata");
}

// Keeps the order of the actions. Every element must be non-null, since clone() is called on it
// without a test.
std::vector<std::unique_ptr<AcquisitionAction>> clones(const std::vector<std::unique_ptr<AcquisitionAction>>& actions)
{
    std::vector<std::unique_ptr<AcquisitionAction>> copies;
    copies.reserve(actions.size());
    for (const auto& action : actions)
        copies.push_back(action->clone());
    return copies;
}

} // namespace

// Starts with both action lists empty; the caller has to fill them.
CustomAcquisitionParameters::CustomAcquisitionParameters() : iterationCountBeforeStop(-1), settings(defaultSetup()) {}

CustomAcquisitionParameters::CustomAcquisitionParameters(const SetupMetadata& settings, int iterationCountBeforeStop)
    : iterationCountBeforeStop(iterationCountBeforeStop), settings(settings)
{
}

// Written by hand because vectors of unique_ptr cannot be copied. A member added to the class must
// be added here too, or copies will silently lose its value.
CustomAcquisitionParameters::CustomAcquisitionParameters(const CustomAcquisitionParameters& other)
    : iterationCountBeforeStop(other.iterationCountBeforeStop), actions(clones(other.actions)),
      stopActions(clones(other.stopActions)), settings(other.settings)
{
}

CustomAcquisitionParameters::~CustomAcquisitionParameters() = default;

} // namespace zv::acquisition::procedure
