// The reads of a segmentation result's rows from a .seg file (outside input): the input is a whole
// SQLite file, opened in memory, whose results, populations, colormaps, masks and mask objects are
// read through the statement groups that the transactions use. Rows that do not convert are
// refused with the errors the groups document; nothing may crash or read out of bounds. The same
// file is then opened from the disk through the record store (a refused open must leave it as it
// was), and each result's acquisition settings and populations are read through a transaction:
// a stored cycle range may claim any span.

#include "FuzzSupport.h"
#include "RecordFiles.h"

#include "src/sqlite3/statement/ConnectionSettings.h"
#include "src/sqlite3/statement/SegmentationColormaps.h"
#include "src/sqlite3/statement/SegmentationMasks.h"
#include "src/sqlite3/statement/SegmentationPopulations.h"
#include "src/sqlite3/statement/SegmentationResults.h"

#include <record_store/SegmentationQuery.h>
#include <record_store/SegmentationStorage.h>

#include <zvtools/Exception.h>

#include <json/value.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace zv::storage;
using namespace zv::storage::statement;

/// Runs one read; the documented refusals end it, anything else escapes.
void attempt(const std::function<void()>& read)
{
    try {
        read();
    } catch (const zv::Exception&) {
        // "Failed to load result with id ...", "Corrupt blob: ...", "Incompatible size ...",
        // "Corrupt segmentation file: ..."
    } catch (const Json::Exception&) {
        // Stored acquisition settings whose members jsoncpp cannot convert (the property reader's).
    } catch (const std::logic_error&) {
        // "bimap<>: invalid key" of a protocol type, "Empty arrays are not supported" of a mask.
    } catch (const std::runtime_error&) {
        // "Step unique failed", "invalid uuid string", a malformed date or version.
    }
}

template <class Entry>
std::vector<Entry> listed(const ValueProvider<Entry>& provider)
{
    std::vector<Entry> entries;
    SegmentationQuery<Entry> query(provider);
    for (const Entry& entry : query)
        entries.push_back(entry);
    return entries;
}

void readResults(sqlite3* db)
{
    SegmentationResults results(db);
    SegmentationPopulations populations(db);
    SegmentationColormaps colormaps(db);
    SegmentationMasks masks(db);

    std::vector<ResultId> ids;
    attempt([&] {
        for (const ResultEntry& entry : listed(*results.all()))
            ids.push_back(entry.id);
    });
    attempt([&] { ids.push_back(results.latestId()); });
    for (const ResultId result : ids) {
        attempt([&] { (void)results.get(result); });
        attempt([&] { (void)results.parentId(result); });
        attempt([&] { (void)populations.count(result); });
        attempt([&] {
            for (const MaskEntry& mask : listed(*masks.masksOfResult(result)))
                zv::fuzz::check(mask.mask != nullptr, "a listed mask without its image");
        });
        std::vector<PopulationEntry> entries;
        attempt([&] { entries = listed(*populations.forResult(result)); });
        for (const PopulationEntry& population : entries) {
            attempt([&] { (void)populations.get(result, population.id); });
            attempt([&] { (void)populations.hasColormap(population.id, result); });
            attempt([&] { (void)colormaps.forPopulation(population.id, result); });
            attempt([&] { (void)masks.count(result, population.id); });
            attempt([&] {
                for (const MipMaskEntry& entry : listed(*masks.mipsAndMasks(result, population.id))) {
                    const MaskId id = masks.findId(result, population.id, entry.location.locationId, entry.cycle);
                    (void)masks.objectIndexes(result, id, population.id);
                    (void)masks.load(result, population.id, entry.location, entry.cycle);
                    (void)masks.findForPopulation(result, population.id, result, entry.location.locationId,
                                                  entry.cycle);
                }
            });
        }
    }
}

void readStored(SegmentationStorage& storage)
{
    const auto reading = storage.readTransaction();
    std::vector<ResultId> ids;
    attempt([&] {
        for (const ResultEntry& entry : reading->getAllResults())
            ids.push_back(entry.id);
    });
    for (const ResultId result : ids) {
        attempt([&] { (void)reading->getResult(result); });
        attempt([&] { (void)reading->getAcquisitionSettingsForResult(result); });
        attempt([&] { (void)reading->getPopulations(result, true); });
    }
    reading->close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    // As the storage does, before anything of the file is read.
    try {
        zv::storage::statement::hardenConnection(db);
    } catch (const std::exception&) {
        sqlite3_close(db);
        return 0;
    }
    auto* pages = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size) + 1));
    if (!pages) {
        sqlite3_close(db);
        return 0;
    }
    std::memcpy(pages, data, size);
    if (sqlite3_deserialize(db, "main", pages, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size) + 1,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
        == SQLITE_OK) {
        // A file whose tables do not have the statements' columns cannot be read at all.
        attempt([&] { readResults(db); });
    }
    sqlite3_close(db);
    zv::fuzz::openSegFile(zv::fuzz::bytes(data, size), readStored);
    return 0;
}
