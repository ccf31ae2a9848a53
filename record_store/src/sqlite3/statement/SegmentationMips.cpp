/*
 * Keeps the MIP of a measure point in four tables: one mip row and its image, annotations and
 * preview blobs. Inserting runs a batch of four prepared statements, the mip row first, because
 * the blob statements find their parent as the last mip row. Reads of a single MIP share readOne,
 * which binds the measure point, asks for a unique row and turns a failure into an error naming
 * that point. Listings go through row providers that decode each row. The statements are reused
 * from call to call, so each use starts with a reset.
 */
#include "sqlite3/statement/SegmentationMips.h"

#include "record_store/detail/RaiseError.h"

#include <storage/utils/ImageConversions.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <string>

namespace zv::storage::statement {

namespace {

// The reads of a single MIP all take the measure point as ?1, which lets readOne bind any of them
// the same way.
const std::string BY_MEASURE_POINT = "WHERE measure_point_id = ?1 ";
const std::string JOIN_IMAGE = "INNER JOIN blob_mip ON mip.id = blob_mip.mip_id\n";
const std::string JOIN_ANNOTATIONS = "INNER JOIN blob_mip_metadata ON mip.id = blob_mip_metadata.mip_id\n";
// Evaluated when each blob insert runs. The mip insert gives no id, so SQLite assigns a rowid
// above the existing ones: with rows 3 and 7 the new one is 8, and all three blobs attach to it.
// Another mip insert in between would attach the remaining blobs to the wrong MIP.
const std::string LAST_MIP = "(SELECT id FROM mip ORDER BY ROWID DESC LIMIT 1)";

const std::string INSERT_MIP = "INSERT INTO mip (measure_point_id, elapsed, std_dev) VALUES (?1, ?2, ?3);";
const std::string INSERT_IMAGE = "INSERT INTO blob_mip (mip_id, data) VALUES(" + LAST_MIP + ", ?1);";
const std::string INSERT_ANNOTATIONS = "INSERT INTO blob_mip_metadata (mip_id, data) VALUES(" + LAST_MIP + ", ?1);";
const std::string INSERT_PREVIEW = "INSERT INTO blob_mip_preview (mip_id, data) VALUES(" + LAST_MIP + ", ?1);";
const std::string EXISTS = "SELECT 1  FROM mip " + BY_MEASURE_POINT + ";";
// The inner joins drop a MIP that lacks its image or annotations row, so such a MIP fails to load
// instead of coming back incomplete.
const std::string IMAGE = "SELECT blob_mip.data, blob_mip_metadata.data, std_dev FROM mip " + JOIN_IMAGE
                          + JOIN_ANNOTATIONS + BY_MEASURE_POINT + ";";
const std::string ID = "SELECT mip.id  FROM mip " + BY_MEASURE_POINT + ";";
const std::string ANNOTATIONS = "SELECT blob_mip_metadata.data FROM mip " + JOIN_ANNOTATIONS + BY_MEASURE_POINT + ";";
const std::string PREVIEW = "SELECT blob_mip_preview.data, blob_mip_metadata.data FROM mip "
                            "INNER JOIN blob_mip_preview ON mip.id = blob_mip_preview.mip_id\n"
                            + JOIN_ANNOTATIONS + BY_MEASURE_POINT + ";";
// Left without a closing semicolon so that forLocations can append a join and a filter. There is
// no ORDER BY, so callers can't rely on the order of the rows.
const std::string LISTING = "SELECT measure_point_id, blob_mip.data, blob_mip_metadata.data, std_dev, "
                            "measure_point.loc_id, measure_point.cycle FROM mip "
                            + JOIN_IMAGE + JOIN_ANNOTATIONS
                            + "INNER JOIN measure_point ON measure_point.id = mip.measure_point_id\n";
// Needed only by forLocations, whose filter names the well address columns; the plain listing does
// without it.
const std::string JOIN_LOCATION = "INNER JOIN location ON measure_point.loc_id = location.id\n";

// Makes a deep copy, since SQLite's blob pointer is valid only until the statement is stepped or
// reset.
QByteArray blobAt(const Sqlite3Statement& row, int column)
{
    const auto [data, size] = row.columnBlob(column);
    return QByteArray(static_cast<const char*>(data), size);
}

QByteArray previewPng(const MipFrame& image)
{
    return toByteArray(asQImage(image), ExportImageFormat::PNG, 80);
}

} // namespace

// Two passes in double precision: the mean first, then the squared deviations, both divided by the
// number of finite samples and not by the pixel count. For samples 1, 3 and NaN the sum is 4 over
// 2 samples, the mean 2, the squares add up to 2, and the result is sqrt(2 / 2) = 1.
double mipStandardDeviation(const MipFrame& image)
{
    // Each dimension is widened before the multiplication, so a large image can't overflow a
    // narrower integer type.
    const std::size_t count = std::size_t(image.dims()[0]) * std::size_t(image.dims()[1]);
    const float* samples = image.data();
    double sum = 0.0;
    std::size_t finite = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool use = std::isfinite(samples[i]);
        sum += use ? double(samples[i]) : 0.0;
        finite += use ? 1 : 0;
    }
    // Also covers an image without samples and keeps the divisions below from dividing by zero.
    if (finite == 0)
        return 0.0;
    const double mean = sum / double(finite);
    double squares = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double deviation = double(samples[i]) - mean;
        squares += std::isfinite(samples[i]) ? deviation * deviation : 0.0;
    }
    return std::sqrt(squares / double(finite));
}

// For example 0.0625 s is 62.5 ms and gives 63, where a plain cast would cut it to 62; -0.0625 s
// gives -63.
std::int64_t elapsedMilliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

// The column numbers follow the select list of LISTING and must change together with it.
bool Sqlite3MipProvider::read(Sqlite3Statement& statement)
{
    entry.measurePointId = statement.columnInt64(0);
    entry.image = decodeMip(blobAt(statement, 1), blobAt(statement, 2));
    entry.stdDev = statement.columnDouble(3);
    entry.locationId = LocationId(statement.columnInt64(4));
    entry.cycle = CycleId(static_cast<int>(statement.columnInt64(5)));
    return true;
}

SegmentationMips::SegmentationMips(sqlite3* db)
    : m_exists(db, EXISTS, StatementKind::Persistent), m_image(db, IMAGE, StatementKind::Persistent),
      m_id(db, ID, StatementKind::Persistent), m_annotations(db, ANNOTATIONS, StatementKind::Persistent),
      m_preview(db, PREVIEW, StatementKind::Persistent),
      m_all(std::make_unique<Sqlite3ValueProvider<Sqlite3MipProvider>>(db, LISTING + ";")),
      m_forLocations(std::make_unique<Sqlite3ValueProvider<Sqlite3MipProvider>>(db, std::string()))
{
    // This order fixes the indexes that insert uses: 0 for the mip row, 1 for the image, 2 for the
    // annotations, 3 for the preview.
    for (const std::string* sql : {&INSERT_MIP, &INSERT_IMAGE, &INSERT_ANNOTATIONS, &INSERT_PREVIEW})
        m_insertBatch.emplace_back(db, *sql, StatementKind::Persistent);
}

SegmentationMips::~SegmentationMips() = default;

// Opens no transaction of its own: if a blob insert fails, the rows written before it stay in the
// caller's transaction, which has to be rolled back to remove them.
std::int64_t SegmentationMips::insert(const MipEntry& entry)
{
    // SQLite refuses to bind parameters on a statement that has been stepped and not reset.
    for (Sqlite3Statement& statement : m_insertBatch)
        statement.reset();
    // Encoded first: an image without samples is refused before anything runs. The blobs are
    // bound without copying and live until the batch has run.
    const auto [image, annotationsBlob] = encodeMip(entry.image);
    const QByteArray preview = previewPng(entry.image);
    // NaN stands for "not computed"; a given 0 is a real deviation and is stored as it is.
    const double stdDev = std::isnan(entry.stdDev) ? mipStandardDeviation(entry.image) : entry.stdDev;

    Sqlite3Statement& mip = m_insertBatch[0];
    mip.bind(1, entry.measurePointId);
    mip.bind(2, elapsedMilliseconds(entry.image.annotations().timepoint().value().count()));
    mip.bind(3, stdDev);
    m_insertBatch[1].bindBlob(1, image.constData(), static_cast<int>(image.size()));
    m_insertBatch[2].bindBlob(1, annotationsBlob.constData(), static_cast<int>(annotationsBlob.size()));
    m_insertBatch[3].bindBlob(1, preview.constData(), static_cast<int>(preview.size()));

    bool done = mip.execute();
    // Read before the blob inserts, because each insert on the connection replaces SQLite's last
    // row id. If the mip insert failed, this value is never returned.
    const std::int64_t mipId = mip.lastInsertRowId();
    for (std::size_t i = 1; done && i < m_insertBatch.size(); ++i)
        done = m_insertBatch[i].execute();
    if (!done)
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new MIP with measurePointId : "
                                               + std::to_string(entry.measurePointId));
    return mipId;
}

// Looks at the mip table alone, so it can be true for a MIP whose image row is absent and which
// load would reject.
bool SegmentationMips::exists(std::int64_t measurePointId)
{
    m_exists.reset();
    m_exists.bind(1, measurePointId);
    // A found row is the answer, not a failure: the first step is a row read.
    return m_exists.nextRow();
}

// The reader runs inside the try block, so a blob that can't be decoded is reported with the same
// message as an absent row. The message is the given prefix plus the measure point, such as
// "Cannot find MIP with measure point: 12".
template <class Reader>
auto SegmentationMips::readOne(Sqlite3Statement& statement, std::int64_t measurePointId, const std::string& failure,
                               Reader&& reader) -> std::invoke_result_t<Reader, Sqlite3Statement&>
{
    statement.reset();
    statement.bind(1, measurePointId);
    try {
        return statement.stepUnique(reader);
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE, failure + std::to_string(measurePointId));
    }
}

// The query selects no location or cycle; both are returned as passed in, without a check against
// the database.
MipEntry SegmentationMips::load(const MipEntry& entry)
{
    return readOne(m_image, entry.measurePointId,
                   "Failed to load image with measure point id: ", [&entry](Sqlite3Statement& row) {
                       MipEntry loaded;
                       loaded.measurePointId = entry.measurePointId;
                       loaded.locationId = entry.locationId;
                       loaded.cycle = entry.cycle;
                       loaded.image = decodeMip(blobAt(row, 0), blobAt(row, 1));
                       loaded.stdDev = row.columnDouble(2);
                       return loaded;
                   });
}

std::int64_t SegmentationMips::mipId(std::int64_t measurePointId)
{
    return readOne(m_id, measurePointId,
                   "Cannot find MIP with measure point: ", [](Sqlite3Statement& row) { return row.columnInt64(0); });
}

zv::annotations::RIPlane SegmentationMips::annotations(std::int64_t measurePointId)
{
    return readOne(m_annotations, measurePointId, "Failed to load metadata with measure point id: ",
                   [](Sqlite3Statement& row) { return decodeRIPlane(blobAt(row, 0)); });
}

// Needs the preview and annotations rows but not the full image, which is neither joined nor read.
std::pair<QImage, zv::annotations::Annotations> SegmentationMips::preview(std::int64_t measurePointId)
{
    return readOne(m_preview, measurePointId, "Failed to load image with measure point id: ",
                   [](Sqlite3Statement& row) { return decodeMipPreview(blobAt(row, 0), blobAt(row, 1)); });
}

Sqlite3ValueProvider<Sqlite3MipProvider>* SegmentationMips::all()
{
    return m_all.get();
}

Sqlite3ValueProvider<Sqlite3MipProvider>* SegmentationMips::forLocations(const LocationList& locations,
                                                                         const std::vector<std::int64_t>& cycles)
{
    // The only SQL assembled at run time. Every value written into it is a typed integer (well
    // coordinates, numbers within well, cycles) printed in decimal; no text ever enters it.
    // A location is matched as a whole (x, y and number together), so the other combinations of
    // the asked coordinates are not returned. An empty list matches nothing.
    std::string rows;
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const Location& location = locations[i];
        const std::int64_t x = location.well().x().value();
        const std::int64_t y = location.well().y().value();
        const std::int64_t number = location.numberWithinWell().value();
        rows += (i ? ",(" : "(") + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(number) + ")";
    }
    // An empty list leaves "cycle IN ()", which SQLite accepts and treats as false, so no rows
    // come back.
    std::string cycleList;
    for (std::size_t i = 0; i < cycles.size(); ++i)
        cycleList += (i ? "," : "") + std::to_string(cycles[i]);
    // VALUES without a row is a syntax error, so an empty location list becomes the constant 0, a
    // false condition.
    const std::string locationFilter =
        rows.empty() ? std::string("0") : "(well_address_x, well_address_y, index_in_well) IN (VALUES " + rows + ")";
    // Locations (1,2,1) and (3,4,2) with cycles 0 and 5 give "IN (VALUES (1,2,1),(3,4,2)) AND
    // cycle IN (0,5)". The text is replaced on every call, as the provider is shared.
    m_forLocations->setSql(LISTING + JOIN_LOCATION + " WHERE " + locationFilter + " AND cycle IN (" + cycleList + ");");
    return m_forLocations.get();
}

} // namespace zv::storage::statement
