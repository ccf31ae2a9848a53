#pragma once

// The focus a script gives for an acquisition, one entry per well: every location of a well
// shares it. The acquisition interpolates the wells between the given ones.

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <properties/Quantity.h>

#include <map>

namespace zv::acquisition {

class RoughFocuses
{
public:
    /// The entry of the location's well becomes z without a spot centre.
    void setFocus(const Location& location, const Distance& z);
    /// A well without an entry is logged and ignored.
    void removeFocus(const Location& location);
    const std::map<WellAddress, FocusInfo>& perWell() const { return m_focus; }

private:
    std::map<WellAddress, FocusInfo> m_focus;
};

} // namespace zv::acquisition
