#include "RoughFocuses.h"

#include <logging/Logger.h>

#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

namespace zv::acquisition {

namespace {

// A height that is no number would send the stage nowhere once the acquisition runs.
void refuseNonFinite(const Location& location, const Distance& z)
{
    if (!std::isfinite(z.count()))
        throw pybind11::value_error("The focus of " + location.well().wellName() + " must be a finite height, not "
                                    + std::to_string(z.count()) + " m");
}

void refuseNonFinite(const Location& location, const std::pair<double, double>& spotCenter)
{
    if (!std::isfinite(spotCenter.first) || !std::isfinite(spotCenter.second))
        throw pybind11::value_error("The laser spot's centre for " + location.well().wellName()
                                    + " must be a finite position, not (" + std::to_string(spotCenter.first) + ", "
                                    + std::to_string(spotCenter.second) + ")");
}

} // namespace

void RoughFocuses::setFocus(const Location& location, const Distance& z)
{
    refuseNonFinite(location, z);
    FocusInfo info;
    info.z = z.count();
    m_focus.insert_or_assign(location.well(), info);
}

void RoughFocuses::setFocus(const Location& location, const Distance& z, const std::pair<double, double>& spotCenter)
{
    refuseNonFinite(location, z);
    refuseNonFinite(location, spotCenter);
    FocusInfo info;
    info.z = z.count();
    info.spotCenter = spotCenter;
    m_focus.insert_or_assign(location.well(), info);
}

void RoughFocuses::removeFocus(const Location& location)
{
    const auto entry = m_focus.find(location.well());
    if (entry == m_focus.end()) {
        logger::getLogger("Acquisition")->warn("{}:{} Cannot remove non-existing location {}", ZV_HERE, location.str());
        return;
    }
    m_focus.erase(entry);
}

} // namespace zv::acquisition
