// How the record database reads the acquisition side of a .seg file (outside input: .seg files come
// from anywhere). The input is a whole SQLite file, opened in memory and migrated as the storage
// does; then every read of the location, measure-point, MIP, fluorescence and acquisition-metadata
// statements runs over what the file holds. Each read may refuse the file with its documented
// errors; anything else (a crash, a read past a buffer, another exception) is a finding.
// The same file is then opened from the disk through the record store (a refused open must leave
// it as it was) and read through a read transaction, over every cycle number and over the cycle
// ranges its results claim.

#include "FuzzSupport.h"
#include "RecordFiles.h"

#include "src/sqlite3/statement/ConnectionSettings.h"
#include "src/sqlite3/statement/AcquisitionMetadata.h"
#include "src/sqlite3/statement/SegmentationFluo.h"
#include "src/sqlite3/statement/SegmentationLocations.h"
#include "src/sqlite3/statement/SegmentationMeasurePoint.h"
#include "src/sqlite3/statement/SegmentationMips.h"
#include "src/sqlite3/statement/SegmentationSchema.h"

#include <record_store/SegmentationQuery.h>
#include <record_store/SegmentationStorage.h>

#include <zvtools/Exception.h>

#include <json/value.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using namespace zv::storage;
using namespace zv::storage::statement;

/// At most this many rows of one listing or ids of one kind are read, to keep each input quick.
constexpr std::size_t MAX_ROWS = 16;

template <class F>
void attempt(F&& read)
{
    try {
        read();
    } catch (const zv::Exception&) {
        // The groups' failures ("Failed to load ...", "Corrupt blob: ...") and property errors.
    } catch (const Json::Exception&) {
        // A stored record whose members are of a kind jsoncpp cannot convert (the property reader's).
    } catch (const std::runtime_error&) {
        // "Step unique failed", a statement that does not compile on this file.
    } catch (const std::logic_error&) {
        // "Empty arrays are not supported", a channel value without a name.
    }
}

template <class Provider>
auto rowsOf(const Provider& provider)
{
    using Entry = typename Provider::Entry;
    SegmentationQuery<Entry> query(provider);
    std::vector<Entry> rows;
    for (const Entry& entry : query) {
        rows.push_back(entry);
        if (rows.size() == MAX_ROWS)
            break;
    }
    return rows;
}

sqlite3* openInMemory(const QByteArray& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    // As the storage does, before anything of the file is read.
    try {
        zv::storage::statement::hardenConnection(db);
    } catch (const std::exception&) {
        sqlite3_close(db);
        return nullptr;
    }
    auto* pages = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(file.size()) + 1));
    if (!pages) {
        sqlite3_close(db);
        return nullptr;
    }
    std::memcpy(pages, file.constData(), static_cast<std::size_t>(file.size()));
    if (sqlite3_deserialize(db, "main", pages, file.size(), file.size() + 1,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

void readAcquisition(sqlite3* db)
{
    std::vector<std::int64_t> locationIds;
    std::vector<std::int64_t> cycles;
    zv::LocationList locations;
    attempt([&] {
        SegmentationLocations group(db);
        for (const LocationInfo& info : rowsOf(*group.allLocations())) {
            locationIds.push_back(info.locationId.value());
            locations.push_back(info.location);
            attempt([&] {
                group.locationByAddress(info.location.well().x().value(), info.location.well().y().value(),
                                        info.location.numberWithinWell().value());
            });
        }
        for (const CycleLocation& pair : rowsOf(*group.cyclesAndLocations()))
            cycles.push_back(pair.first);
        attempt([&] { rowsOf(*group.locationsOfResult(ResultId(1))); });
        attempt([&] { rowsOf(*group.cyclesAndLocationsOfResult(ResultId(1))); });
    });
    attempt([&] {
        SegmentationMeasurePoint group(db);
        for (std::int64_t id = 1; id <= std::int64_t(MAX_ROWS); ++id)
            attempt([&] { group.locate(id); });
    });
    attempt([&] {
        SegmentationMips group(db);
        attempt([&] { rowsOf(*group.all()); });
        attempt([&] { rowsOf(*group.forLocations(locations, cycles)); });
        for (std::int64_t point = 1; point <= std::int64_t(MAX_ROWS); ++point) {
            if (!group.exists(point))
                continue;
            MipEntry key;
            key.measurePointId = point;
            attempt([&] { group.load(key); });
            attempt([&] { group.mipId(point); });
            attempt([&] { group.annotations(point); });
            attempt([&] { group.preview(point); });
        }
    });
    attempt([&] {
        SegmentationFluo group(db);
        (void)group.hasAnyFluo();
        attempt([&] { rowsOf(*group.allFluos(locationIds, cycles)); });
        for (std::int64_t point = 1; point <= std::int64_t(MAX_ROWS); ++point) {
            attempt([&] { group.fluoImages(point); });
            for (std::int64_t channel = 0; channel <= 5; ++channel)
                if (group.fluoExists(point, ChannelId(channel)))
                    attempt([&] { group.fluoEntry(point, LocationId(0), zv::CycleId(0), ChannelId(channel)); });
        }
        for (std::int64_t channel = 0; channel <= 5; ++channel)
            attempt([&] { group.channelOf(ChannelId(channel)); });
    });
    attempt([&] { AcquisitionMetadata(db).load(); });
}

/// Iterates the query up to MAX_ROWS rows.
template <class Entry>
void firstRows(SegmentationQuery<Entry> query)
{
    std::size_t rows = 0;
    for (const Entry& entry : query) {
        (void)entry;
        if (++rows == MAX_ROWS)
            break;
    }
}

void readStored(SegmentationStorage& storage)
{
    const auto reading = storage.readTransaction();
    zv::LocationList locations;
    attempt([&] {
        std::size_t rows = 0;
        for (const LocationInfo& info : reading->getAllLocations()) {
            locations.push_back(info.location);
            if (++rows == MAX_ROWS)
                break;
        }
    });
    attempt([&] { firstRows(reading->getAllCycleLocations()); });
    attempt([&] { reading->getAcquisitionMetadata(); });
    // Every cycle number: the reads ask the file for its cycles, not the range for a list of them.
    const CycleRange everyCycle{0, CycleRange::LAST_CYCLE_NUMBER, 1};
    attempt([&] { firstRows(reading->getAllMips(locations, everyCycle)); });
    attempt([&] { firstRows(reading->getAllFluos(locations, everyCycle)); });
    // And over the ranges the file's results claim, as a result's images are listed.
    std::vector<CycleRange> ranges;
    attempt([&] {
        for (const ResultEntry& entry : reading->getAllResults()) {
            ranges.push_back(entry.cycleRange);
            if (ranges.size() == MAX_ROWS)
                break;
        }
    });
    for (const CycleRange& range : ranges) {
        attempt([&] { firstRows(reading->getAllMips(locations, range)); });
        attempt([&] { firstRows(reading->getAllFluos(locations, range)); });
    }
    reading->close();
}

void segFile(const QByteArray& file)
{
    sqlite3* db = openInMemory(file);
    if (!db)
        return;
    attempt([&] {
        // As the storage opens a file: only a schema other than the newest is migrated.
        SegmentationSchema schema(db);
        if (schema.schemaHash() != SegmentationSchema::latestSchemaHash())
            schema.migrate();
    });
    readAcquisition(db);
    sqlite3_close(db);
    zv::fuzz::openSegFile(file, readStored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    segFile(zv::fuzz::bytes(data, size));
    return 0;
}
