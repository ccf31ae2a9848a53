/*
 * Writes an old database file with plain SQL, without going through the storage classes. The base
 * class receives the script that creates the tables together with the version row; the constructor
 * then adds the optional metadata row, two locations and one MIP with its two blobs for each
 * requested cycle. The free functions build the stored metadata values, so a test can compare them
 * with what it reads after opening the file. Last of all the schema hash is checked, and
 * std::logic_error is thrown on a mismatch.
 */
#include "VersionEightFile.h"

#include "SchemaFixtures.h"
#include "sqlite3/statement/SchemaScripts.h"
#include "sqlite3/statement/SegmentationSchema.h"
#include "sqlite3/statement/Utils.h"

#include "ResultRows.h"

#include <zvtools/JsonSerializer.h>

#include <sqlite3.h>

#include <stdexcept>

namespace zv::storage::test {

namespace {

void execute(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free: the text belongs to SQLite's allocator and is gone after
        // sqlite3_free. The pointer can be null, which the question mark covers.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::logic_error("cannot write the old file: " + message + " in " + sql);
    }
}

/// One INSERT with its values bound in order: texts, doubles or blobs.
class Insert
{
public:
    Insert(sqlite3* db, const std::string& sql) : m_db(db)
    {
        // When prepare fails, SQLite leaves the statement null, so nothing leaks although the
        // destructor does not run after a throwing constructor.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
            throw std::logic_error("cannot prepare " + sql + ": " + sqlite3_errmsg(db));
    }
    ~Insert() { sqlite3_finalize(m_statement); }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    Insert& text(const QByteArray& value)
    {
        // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
        // it copy the bytes at once, so a temporary array may be passed.
        sqlite3_bind_text(m_statement, ++m_index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& real(double value)
    {
        sqlite3_bind_double(m_statement, ++m_index, value);
        return *this;
    }
    Insert& integer(std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, ++m_index, value);
        return *this;
    }
    Insert& blob(const QByteArray& value)
    {
        sqlite3_bind_blob(m_statement, ++m_index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    void run()
    {
        if (sqlite3_step(m_statement) != SQLITE_DONE)
            throw std::logic_error(std::string("cannot insert into the old file: ") + sqlite3_errmsg(m_db));
        // Makes the statement ready for another row. Without the index back at 0, the next value
        // would be bound past the last parameter.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        m_index = 0;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    int m_index = 0;
};

} // namespace

AcquisitionSettings oldFileSettings(int measurementNumber)
{
    return AcquisitionSettings(AcquisitionSettings::Seconds(90), measurementNumber, 4, 1, "water", RIType(1.333), false,
                               FluoParametersList(), "/data/acquisitions/old-plate.xvol");
}

CalibQualitiesList oldFileCalibQualities()
{
    CalibQualitiesList list;
    list.insertOrGet(2, Location(WellAddress(1, 0, "A2"), Position(), 1, "location", "Location"));
    return list;
}

acquisition::PauseInformationList oldFilePauses()
{
    acquisition::PauseInformationList list;
    list.push_back(acquisition::PauseInformation(CycleId(2), acquisition::PauseInformation::Seconds(180),
                                                 acquisition::PauseInformation::Seconds(300), "medium change"));
    return list;
}

VersionEightFile::VersionEightFile(const VersionEightContent& content)
    : ScratchDatabase(statement::scripts::creation() + olderVersionRow(8, content.softwareVersion))
{
    // Asks whether a number is given, not which: -1 still writes the row, and only an empty
    // optional leaves it out.
    if (content.measurementNumber) {
        Insert(db(), "INSERT INTO acquisition_metadata (id, acquisition_settings, calib_qualities, gridscan_overlap, "
                     "acquisition_date, pauses_info) VALUES (0, ?1, ?2, ?3, ?4, ?5);")
            .text(propertyToByteArray(oldFileSettings(*content.measurementNumber)))
            .text(propertyToByteArray(oldFileCalibQualities()))
            .real(content.gridscanOverlap)
            .text(OLD_FILE_DATE)
            .text(propertyToByteArray(oldFilePauses()))
            .run();
    }
    // The ids are fixed because the loop below refers to locations 1 and 2 by number.
    execute(db(), "INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
                  "VALUES (1, 0, 0, 0, 0, 1), (2, 1, 0, 0.0001, 0, 1);");
    // Encoded once; every MIP of the file gets the same image and annotations.
    const auto [image, annotations] = statement::encodeMip(sampleMip(3, 2));
    Insert measurePoint(db(), "INSERT INTO measure_point (id, loc_id, cycle) VALUES (?1, ?2, ?3);");
    // ?1 stands in two places, so a MIP has the id of its measure point and two bound values fill
    // three columns.
    Insert mip(db(), "INSERT INTO mip (id, measure_point_id, elapsed, std_dev) VALUES (?1, ?1, ?2, 0.5);");
    Insert imageBlob(db(), "INSERT INTO blob_mip (mip_id, data) VALUES (?1, ?2);");
    Insert annotationBlob(db(), "INSERT INTO blob_mip_metadata (mip_id, data) VALUES (?1, ?2);");
    // Counts on across both locations. With the default cycles, location 1 gets ids 1 and 2 for
    // cycles 0 and 1, and location 2 gets id 3 for cycle 4, with an elapsed value of 4000.
    std::int64_t id = 0;
    for (const auto& [locationId, cycles] :
         {std::pair{1, content.firstLocationCycles}, std::pair{2, content.secondLocationCycles}}) {
        for (const int cycle : cycles) {
            ++id;
            measurePoint.integer(id).integer(locationId).integer(cycle).run();
            mip.integer(id).integer(1000 * std::int64_t(cycle)).run();
            imageBlob.integer(id).blob(image).run();
            annotationBlob.integer(id).blob(annotations).run();
        }
    }
    // The tables come from the shared creation script, so a change there that alters the version 8
    // schema is noticed here and not in some migration test.
    if (statement::SegmentationSchema(db()).schemaHash() != VERSION_EIGHT_HASH)
        throw std::logic_error("the old file does not have the version 8 schema");
}

} // namespace zv::storage::test
