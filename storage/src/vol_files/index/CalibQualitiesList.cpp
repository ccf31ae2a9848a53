/*
 * Keeps calibration and focus qualities as a list with one record per cycle and location, as long
 * as records are added through insertOrGet. Callers get a reference to the matching record and
 * fill in the qualities there; lastKnownCycle scans the same list.
 */
#include "storage/vol_files/index/CalibQualitiesList.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

const std::string LIST_KEY = "calibration_metadata_list";

} // namespace

CalibQualitiesList::CalibQualitiesList() : ListProperty<CalibQualityByLocation>({}, LIST_KEY, "") {}

CalibQualitiesList::CalibQualitiesList(const std::vector<CalibQualityByLocation>& entries)
    : ListProperty<CalibQualityByLocation>(entries, LIST_KEY, "")
{
}

CalibQualitiesList::CalibQualitiesList(const GroupProperty& group) : ListProperty<CalibQualityByLocation>(group) {}

CalibQualitiesList::CalibQualitiesList(const CalibQualitiesList& other) = default;

// A named rvalue reference is an lvalue, so this copies and leaves the source intact.
CalibQualitiesList::CalibQualitiesList(CalibQualitiesList&& other) : ListProperty<CalibQualityByLocation>(other) {}

CalibQualitiesList& CalibQualitiesList::operator=(const CalibQualitiesList& other) = default;

CalibQualitiesList& CalibQualitiesList::operator=(CalibQualitiesList&& other)
{
    ListProperty<CalibQualityByLocation>::operator=(other);
    return *this;
}

CalibQualitiesList::~CalibQualitiesList() = default;

const std::string& CalibQualitiesList::prop_key()
{
    return LIST_KEY;
}

CalibQualityByLocation& CalibQualitiesList::insertOrGet(int cycle, const Location& location)
{
    for (size_t i = 0; i < size(); ++i) {
        CalibQualityByLocation& entry = (*this)[i];
        // Cycle and location must both match; the cast selects the comparison defined for
        // Property.
        if (entry.cycleID().value() == cycle && entry.location() == static_cast<const Property&>(location))
            return entry;
    }
    // A new record starts as Invalid and Unknown until the caller sets its qualities.
    push_back(CalibQualityByLocation(cycle, location, CalibrationQuality::Invalid, FocusQuality::Unknown));
    return (*this)[size() - 1];
}

CycleId CalibQualitiesList::lastKnownCycle() const
{
    if (empty())
        logAndThrow<RuntimeError>(ZV_HERE, "No Calibration quality");
    size_t best = 0;
    // Records need not be sorted by cycle: 3, 7, 5 gives 7.
    for (size_t i = 1; i < size(); ++i) {
        if ((*this)[i].cycleID().value() > (*this)[best].cycleID().value())
            best = i;
    }
    return CycleId((*this)[best].cycleID().value());
}

std::shared_ptr<Property> CalibQualitiesList::clone() const
{
    return std::make_shared<CalibQualitiesList>(*this);
}

} // namespace zv::storage
