#pragma once

// The focus a script gives for an acquisition, one entry per well: every location of a well
// shares it. The acquisition interpolates the wells between the given ones. An entry may carry
// the laser spot's centre where the well is in focus (the hardware autofocus's reference), which
// an acquisition with that autofocus needs for one well at least.

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <properties/Quantity.h>

#include <map>
#include <utility>

namespace zv::acquisition {

class RoughFocuses
{
public:
    /// The entry of the location's well becomes z without a spot centre.
    void setFocus(const Location& location, const Distance& z);
    /// The entry of the location's well becomes z with the laser spot's centre (x, y) in the
    /// autofocus image's pixels, as the spot lies there when the well is in focus.
    void setFocus(const Location& location, const Distance& z, const std::pair<double, double>& spotCenter);
    /// Both refuse a height or a spot centre that is not finite (ValueError), keeping the entry.
    /// A well without an entry is logged and ignored.
    void removeFocus(const Location& location);
    const std::map<WellAddress, FocusInfo>& perWell() const { return m_focus; }

private:
    std::map<WellAddress, FocusInfo> m_focus;
};

} // namespace zv::acquisition
