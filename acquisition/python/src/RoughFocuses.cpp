#include "RoughFocuses.h"

#include <logging/Logger.h>

namespace zv::acquisition {

void RoughFocuses::setFocus(const Location& location, const Distance& z)
{
    FocusInfo info;
    info.z = z.count();
    m_focus.insert_or_assign(location.well(), info);
}

void RoughFocuses::setFocus(const Location& location, const Distance& z, const std::pair<double, double>& spotCenter)
{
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
