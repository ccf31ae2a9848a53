#pragma once

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/PauseInformation.h>
#include <storage/vol_files/index/CalibQualitiesList.h>

#include <boost/date_time/local_time/local_time.hpp>

namespace zv::storage {

/// The acquisition's description as the file keeps it (a single row).
struct AcquisitionMetadataEntry
{
    AcquisitionSettings settings;
    CalibQualitiesList calibQualities;
    double gridscanOverlap;
    boost::local_time::local_date_time acquisitionDate;
    acquisition::PauseInformationList pausesInfo;
};

} // namespace zv::storage
