#pragma once

// The focus bookkeeping of one running acquisition: one grid-scan focus interpolator per
// location (keyed by Location::quickID), the heights measured since the last hand-over, and the
// spreading of a newly known height to the wells without focus of their own.
//
// Used only by the procedure that owns it, on that procedure's thread; no lock.

#include "acquisition/FocusMap.h"

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellPlate.h>

#include <properties/Quantity.h>
#include <properties/composite_types/Size2DProperty.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace zv::acquisition {

class AutofocusHelper
{
public:
    /// zv::RuntimeError "Must have at least one area" (logged) for an empty list.
    AutofocusHelper(const ParametrizedAreaList& areas, AutofocusState mode);
    ~AutofocusHelper();
    AutofocusHelper(const AutofocusHelper&) = delete;
    AutofocusHelper& operator=(const AutofocusHelper&) = delete;

    /// Keeps the run's locations and focus map, and gives each location without an interpolator
    /// one over its area's grid scan from its focus; existing interpolators stay.
    /// zv::RuntimeError "Did not expect empty initial focus for <location>" (logged) when the map
    /// lacks a location; std::out_of_range for a location in no area.
    void setInterpolators(const LocationList& locations, const FocusMap& initialFocus);
    /// The location's reference height z is known: its interpolator takes the measured heights,
    /// padded with z (the measured heights stay), its well's focus becomes z, and each location of
    /// a well without focus of its own that the wells with focus reach gets a new interpolator
    /// from their interpolation. std::out_of_range for a location without interpolator or absent
    /// from the per-location focus.
    void updateInitialFocus(const Location& location, const Distance& z);
    void storeZ(const Distance& z);
    /// Gives the measured heights to the location's interpolator and forgets them.
    void setMeasuredValuesToInterpolator(const Location& location);
    void invalidateMeasuredValues();

    /// The queries below throw std::out_of_range for a location without interpolator.
    Distance absoluteZ(const Location& location, const Size2DProperty& offset) const;
    /// The base position moved to each autofocus point of the location, at that point's height.
    std::vector<Position> autofocusLocations(const Location& location, const Position& basePosition) const;
    std::optional<std::array<double, 2>> spotCenter(const Location& location) const;
    /// Each location's height at its centre and its spot centre, with the per-well focus.
    FocusMap currentFocus() const;

    /// The plate position of the location, at its focus height at the offset when it has an
    /// interpolator (the offset chooses where the height is read, not where the stage goes).
    Position toPosition(const WellPlate& plate, const Location& location, const Size2DProperty& offset) const;
    bool isValidLocation(const Location& location) const;
    AutofocusState autofocusState() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zv::acquisition
