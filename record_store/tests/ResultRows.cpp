/*
 * Fills a migrated database with the rows that statement tests need, going around the statements
 * under test. The constructor brings the schema up, and the add functions then build SQL text and
 * hand it to run(), except for the blobs, which are bound to prepared statements. Rows have to be
 * added in reference order, since foreign keys are on: a result before its populations, a location
 * before its MIPs. A failed insert is reported as a test failure and does not throw, so the test
 * body goes on after it.
 */
#include "ResultRows.h"

#include "sqlite3/statement/SegmentationSchema.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace zv::storage::test {

statement::MipFrame sampleMip(int rows, int columns)
{
    const Location location(WellAddress(1, 2, "B3"), Position(Distance(1e-6), Distance(-2.5e-6), Distance(3e-4)), 4,
                            "location", "Location");
    const annotations::Annotations base(annotations::Annotations::Seconds(12.5), location, 17, 3);
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)),
                                    96, "water", RIType(1.333), RIType(1.33), RIType(1.42), false, true, 95, 120.5,
                                    base);
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    auto samples = std::make_unique<float[]>(count);
    // Each sample differs from its neighbours, so swapped or shifted samples show up: a 3 x 2
    // frame holds 1.330, 1.331 and so on up to 1.335.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 1.33f + 0.001f * float(i);
    return statement::MipFrame({rows, columns}, std::move(samples), annotations::RIPlane(volume, 3));
}

ResultFile::ResultFile()
{
    statement::SegmentationSchema schema(db());
    // A fatal gtest assertion returns from a void function and cannot be used in a constructor, so
    // this check throws instead.
    if (schema.migrate())
        throw std::logic_error("a new file is migrated in place");
}

void ResultFile::run(const std::string& sql) const
{
    char* error = nullptr;
    if (sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite can leave the message null, and a null char pointer must not be streamed, hence
        // the "?". Freeing a null message is harmless.
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }
}

void ResultFile::addResult(std::int64_t id, std::int64_t parent) const
{
    // Parent 0 has to become NULL: a foreign key ignores NULL, while a literal 0 would need a
    // result row with id 0.
    const std::string parentText = parent == 0 ? "NULL" : std::to_string(parent);
    run("INSERT INTO segmentation_result (id, name, protocol, protocol_name, protocol_version, cycle_first, "
        "cycle_last, cycle_stride, date, software_name, software_version, parent_id) VALUES ("
        + std::to_string(id) + ", 'result " + std::to_string(id)
        + "', '0e3f59a6-1c1d-4f55-9d53-7f1d2a3b4c5d', 'Cells', 1, 0, 0, 1, '2024-05-06 07:08:09', 'Tests', "
          "'1.2.3.4', "
        + parentText + ");");
}

void ResultFile::addPopulation(std::int64_t resultId, std::int64_t number) const
{
    run("INSERT INTO population (id, name, result_id) VALUES (" + std::to_string(number) + ", 'population "
        + std::to_string(number) + "', " + std::to_string(resultId) + ");");
}

void ResultFile::addLocation(std::int64_t id, int wellX, int wellY, int indexInWell) const
{
    // The offsets are the same for each location added here; only the id, the well address and the
    // index tell two of them apart.
    run("INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) VALUES ("
        + std::to_string(id) + ", " + std::to_string(wellX) + ", " + std::to_string(wellY) + ", 0.00025, -0.0005, "
        + std::to_string(indexInWell) + ");");
}

void ResultFile::addMip(std::int64_t mipId, std::int64_t locationId, std::int64_t cycle) const
{
    // The measure point takes the id of its MIP, so addMip(7, 5, 0) writes measure point 7 and MIP
    // 7. It goes first because the MIP row refers to it.
    run("INSERT INTO measure_point (id, loc_id, cycle) VALUES (" + std::to_string(mipId) + ", "
        + std::to_string(locationId) + ", " + std::to_string(cycle) + ");");
    run("INSERT INTO mip (id, measure_point_id, elapsed, std_dev) VALUES (" + std::to_string(mipId) + ", "
        + std::to_string(mipId) + ", 1000, 0.5);");
    const auto [image, annotations] = statement::encodeMip(sampleMip(3, 2));
    for (const auto& [table, bytes] : {std::pair{"blob_mip", image}, std::pair{"blob_mip_metadata", annotations}}) {
        sqlite3_stmt* insert = nullptr;
        const std::string sql = std::string("INSERT INTO ") + table + " (mip_id, data) VALUES (?1, ?2);";
        // A failed ASSERT leaves addMip only; the calling test carries on with a MIP that lacks
        // blobs.
        ASSERT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
        sqlite3_bind_int64(insert, 1, mipId);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the statement does not
        // depend on how long this buffer lives.
        sqlite3_bind_blob(insert, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db());
        sqlite3_finalize(insert);
    }
}

std::string ResultFile::foreignKeyProblems() const
{
    return shell("PRAGMA foreign_key_check;");
}

} // namespace zv::storage::test
