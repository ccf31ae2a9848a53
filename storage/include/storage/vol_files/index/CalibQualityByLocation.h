#pragma once

// The calibration and focus ratings of one (cycle, location) pair.

#include <definitions/acquisition/Quality.h>
#include <definitions/stage/Location.h>

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>

namespace zv::storage {

/// "calibration_metadata"; children in order: "location", "cycle_id", "calib_quality",
/// "focus_quality" (the qualities as their texts). Copies are deep.
class CalibQualityByLocation : public GroupProperty
{
public:
    CalibQualityByLocation(int cycle, const Location& location, CalibrationQuality calib, FocusQuality focus);
    /// Reads "focus_quality" (missing: "UNKNOWN"), then the required "calib_quality", "location"
    /// and "cycle_id"; rebuilt in the canonical order with the texts normalised.
    explicit CalibQualityByLocation(const GroupProperty& group);
    /// Only for the meta-type registration: always throws zv::LogicError.
    CalibQualityByLocation();
    CalibQualityByLocation(const CalibQualityByLocation& other);
    CalibQualityByLocation(CalibQualityByLocation&& other);
    ~CalibQualityByLocation() override;

    SimpleProperty<std::string>& calibQuality();
    const SimpleProperty<std::string>& calibQuality() const;
    SimpleProperty<std::string>& focusQuality();
    const SimpleProperty<std::string>& focusQuality() const;
    NumericProperty<int>& cycleID();
    const NumericProperty<int>& cycleID() const;
    Location& location();
    const Location& location() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
