#pragma once

// The statement group of the acquisition's description: the single acquisition_metadata row
// (id 0) with the acquisition settings, calibration qualities, grid-scan overlap, start date and
// pauses.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/AcquisitionMetadataEntry.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/PauseInformation.h>
#include <storage/vol_files/index/CalibQualitiesList.h>

#include <boost/date_time/local_time/local_time.hpp>

struct sqlite3;

namespace zv::storage::statement {

class AcquisitionMetadata
{
public:
    /// Prepares the write and read statements; a failure to prepare propagates.
    explicit AcquisitionMetadata(sqlite3* db);
    AcquisitionMetadata(const AcquisitionMetadata&) = delete;
    AcquisitionMetadata& operator=(const AcquisitionMetadata&) = delete;

    /// Replaces the single row; true. zv::RuntimeError "Couldn't insert into acquisition_metadata"
    /// (a NaN overlap among others), the previous row left as it was.
    bool store(const AcquisitionSettings& settings, const CalibQualitiesList& calibQualities, double gridscanOverlap,
               const boost::local_time::local_date_time& acquisitionDate,
               const acquisition::PauseInformationList& pausesInfo);
    /// The row, its plate brought up to the installed plate catalogue; the date in the UTC zone;
    /// no pauses for a NULL column. zv::RuntimeError "Couldn't retrieve from acquisition_metadata"
    /// without a row.
    AcquisitionMetadataEntry load();

private:
    Sqlite3Statement m_write;
    Sqlite3Statement m_read;
};

} // namespace zv::storage::statement
