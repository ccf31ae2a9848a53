/*
 * Writes and reads the one row that describes an acquisition, through two prepared statements kept
 * for the object's lifetime. store() binds the five values in the order of the columns in WRITE,
 * and load() reads them back by their position in READ.
 */
#include "sqlite3/statement/AcquisitionMetadata.h"

#include "record_store/detail/RaiseError.h"

#include <definitions/stage/WellplateCatalogue.h>

#include <string>

namespace zv::storage::statement {

namespace {

// The fixed id 0 makes each write collide with the existing row, which REPLACE deletes before
// inserting.
const std::string WRITE = "REPLACE INTO acquisition_metadata (id, acquisition_settings, calib_qualities, "
                          "gridscan_overlap, acquisition_date, pauses_info) VALUES (0, ?1, ?2, ?3, ?4, ?5);";
const std::string READ = "SELECT acquisition_settings, calib_qualities, gridscan_overlap, acquisition_date, "
                         "pauses_info FROM acquisition_metadata;";

} // namespace

AcquisitionMetadata::AcquisitionMetadata(sqlite3* db)
    : m_write(db, WRITE, StatementKind::Persistent), m_read(db, READ, StatementKind::Persistent)
{
}

bool AcquisitionMetadata::store(const AcquisitionSettings& settings, const CalibQualitiesList& calibQualities,
                                double gridscanOverlap, const boost::local_time::local_date_time& acquisitionDate,
                                const acquisition::PauseInformationList& pausesInfo)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    m_write.reset();
    m_write.bind(1, static_cast<const GroupProperty&>(settings));
    m_write.bind(2, static_cast<const GroupProperty&>(calibQualities));
    m_write.bind(3, gridscanOverlap);
    m_write.bind(4, acquisitionDate);
    m_write.bind(5, static_cast<const GroupProperty&>(pausesInfo));
    if (!m_write.execute())
        detail::raiseRuntimeError(ZV_HERE, "Couldn't insert into acquisition_metadata");
    return true;
}

AcquisitionMetadataEntry AcquisitionMetadata::load()
{
    // Without the reset a second load() would step past the only row and raise.
    m_read.reset();
    if (!m_read.nextRow())
        detail::raiseRuntimeError(ZV_HERE, "Couldn't retrieve from acquisition_metadata");
    AcquisitionSettings settings = m_read.column<AcquisitionSettings>(0);
    settings.wellplate() = stage::WellplateCatalogue::upgrade(settings.wellplate());
    // pauses_info is NULL in rows written before upgradeToV2 added the column.
    return AcquisitionMetadataEntry{
        std::move(settings), m_read.column<CalibQualitiesList>(1), m_read.columnDouble(2), m_read.columnDateTime(3),
        m_read.isNull(4) ? acquisition::PauseInformationList() : m_read.column<acquisition::PauseInformationList>(4)};
}

} // namespace zv::storage::statement
