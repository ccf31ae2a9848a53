#pragma once

#include "storage/vol_files/index/CalibQualityByLocation.h"

#include <definitions/CycleId.h>

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// All calibration and focus ratings of an archive, "calibration_metadata_list", in insertion
/// order. Assignments copy the elements. No lock: the owner serialises access.
class CalibQualitiesList : public ListProperty<CalibQualityByLocation>
{
public:
    CalibQualitiesList();
    explicit CalibQualitiesList(const std::vector<CalibQualityByLocation>& entries);
    /// Every stored child read as a CalibQualityByLocation; the stored names are kept.
    explicit CalibQualitiesList(const GroupProperty& group);
    CalibQualitiesList(const CalibQualitiesList& other);
    CalibQualitiesList(CalibQualitiesList&& other);
    CalibQualitiesList& operator=(const CalibQualitiesList& other);
    CalibQualitiesList& operator=(CalibQualitiesList&& other);
    ~CalibQualitiesList() override;

    static const std::string& prop_key();

    /// The first entry of this cycle with a location equal in every child; else a new entry
    /// ("INVALID", "UNKNOWN") appended. Valid until the list changes.
    CalibQualityByLocation& insertOrGet(int cycle, const Location& location);
    /// The greatest cycle number (the first of equals); an empty list fails with zv::RuntimeError.
    CycleId lastKnownCycle() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
