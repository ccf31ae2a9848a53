/*
 * Stores fluo images with their annotations and reads them back, each image being spread over the
 * tables fluo, blob_fluo and blob_fluo_metadata. insertFluo runs three inserts as one list, in the
 * order in which the constructor added them, because the later two look up the row written by the
 * first. The reads need both blobs to decode an image. Most use fixed prepared statements, while
 * allFluos builds its SQL for each call and hands out a shared provider. channelIdOf and channelOf
 * translate between channels and their row ids by way of the display name.
 */
#include "sqlite3/statement/SegmentationFluo.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/SegmentationMips.h"

#include <logging/Logger.h>

#include <exception>
#include <string>

namespace zv::storage::statement {

namespace {

// The statements below are built from this text and JOIN_BLOBS. Constants of one source file are
// initialised in order of definition, so both have to stay above their users. The plain "?" here
// becomes parameter 1, and the one that EXISTS and ENTRY append becomes 2.
const std::string BY_MEASURE_POINT = "WHERE measure_point_id = ? ";
// As inner joins, these leave out a fluo row that lacks either of its blobs.
const std::string JOIN_BLOBS = "INNER JOIN blob_fluo_metadata ON fluo.id = blob_fluo_metadata.fluo_id\n"
                               "INNER JOIN blob_fluo ON fluo.id = blob_fluo.fluo_id\n";

const std::string INSERT_FLUO = "INSERT INTO fluo (measure_point_id, elapsed, std_dev, width, height, channel_id) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
// Picks the fluo row with the highest rowid. SQLite normally gives a new row the highest rowid
// plus one, so this is the row just written, provided no other fluo row is added between the two
// inserts. INSERT_METADATA depends on the same order.
const std::string INSERT_DATA =
    "INSERT INTO blob_fluo (fluo_id, data) VALUES ( (SELECT id from fluo ORDER BY ROWID DESC LIMIT 1), ? );";
const std::string INSERT_METADATA =
    "INSERT INTO blob_fluo_metadata (fluo_id, data)VALUES( (SELECT id FROM fluo ORDER BY ROWID DESC LIMIT 1), ? );";
const std::string EXISTS = "SELECT 1 FROM fluo " + BY_MEASURE_POINT + " AND channel_id = ?;";
const std::string COUNT = "SELECT count(*) from fluo;";
const std::string CHANNEL_ID = "SELECT id FROM fluo_channel WHERE name = ?;";
const std::string CHANNEL_NAME = "SELECT name FROM fluo_channel WHERE id = ?;";
const std::string IMAGES =
    "SELECT blob_fluo.data, blob_fluo_metadata.data FROM fluo " + JOIN_BLOBS + BY_MEASURE_POINT + ";";
// fluoEntry reads these by position: image data 0, metadata 1, std_dev 2, channel_id 3.
const std::string ENTRY = "SELECT blob_fluo.data, blob_fluo_metadata.data, std_dev, channel_id FROM fluo " + JOIN_BLOBS
                          + BY_MEASURE_POINT + " AND channel_id = ?;";
// Not a complete statement: allFluos appends the WHERE clause and the closing semicolon.
const std::string LISTING = "SELECT measure_point.id, blob_fluo.data, blob_fluo_metadata.data, std_dev, channel_id, "
                            "measure_point.loc_id, measure_point.cycle FROM fluo "
                            + JOIN_BLOBS
                            + "INNER JOIN location ON measure_point.loc_id = location.id\n"
                              "INNER JOIN measure_point ON measure_point.id = fluo.measure_point_id\n";

// The byte array copies the data, which is needed because SQLite's blob pointer is valid only
// until the statement is stepped or reset. A null pointer gives a null array.
QByteArray blobAt(const Sqlite3Statement& row, int column)
{
    const auto [data, size] = row.columnBlob(column);
    return QByteArray(static_cast<const char*>(data), size);
}

/// Typed integers only, in decimal: what the listing's IN lists are made of.
std::string integerList(const std::vector<std::int64_t>& values)
{
    // The values 3, 5 and 8 become "3,5,8"; no values give an empty text.
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

} // namespace

// The positions follow the column list of LISTING. The image is decoded for each row as it is
// read, so a long listing pays for the images even if the caller wants only the ids.
bool Sqlite3FluoProvider::read(Sqlite3Statement& statement)
{
    entry.measurePointId = statement.columnInt64(0);
    entry.image = decodeFluoImage(blobAt(statement, 1), blobAt(statement, 2));
    entry.std = statement.columnDouble(3);
    entry.channelId = ChannelId(statement.columnInt64(4));
    entry.locationId = LocationId(statement.columnInt64(5));
    entry.cycle = CycleId(static_cast<int>(statement.columnInt64(6)));
    return true;
}

SegmentationFluo::SegmentationFluo(sqlite3* db)
    : m_insert(db), m_exists(db, EXISTS, StatementKind::Persistent), m_count(db, COUNT, StatementKind::Persistent),
      m_channelId(db, CHANNEL_ID, StatementKind::Persistent),
      m_channelName(db, CHANNEL_NAME, StatementKind::Persistent), m_images(db, IMAGES, StatementKind::Persistent),
      m_entry(db, ENTRY, StatementKind::Persistent),
      m_listing(std::make_unique<Sqlite3ValueProvider<Sqlite3FluoProvider>>(db, std::string()))
{
    // The order of these calls is the order of execution and also fixes the first argument of the
    // binds in insertFluo: 0 is the fluo row, 1 the image data, 2 the metadata.
    m_insert.add(INSERT_FLUO, StatementKind::Persistent);
    m_insert.add(INSERT_DATA, StatementKind::Persistent);
    m_insert.add(INSERT_METADATA, StatementKind::Persistent);
}

SegmentationFluo::~SegmentationFluo() = default;

std::int64_t SegmentationFluo::insertFluo(const FluoEntry& entry)
{
    m_insert.resetAll();
    m_insert.bind(0, 1, entry.measurePointId);
    m_insert.bind(0, 2, elapsedMilliseconds(entry.image.annotations().timepoint().value().count()));
    m_insert.bind(0, 3, entry.std);
    // The first dimension goes to width and the second to height. The reads of this class do not
    // select either column, nor elapsed; they rebuild the image from the two blobs.
    m_insert.bind(0, 4, entry.image.dims()[0]);
    m_insert.bind(0, 5, entry.image.dims()[1]);
    m_insert.bind(0, 6, entry.channelId);
    // Bound without copying: both buffers live until the list has run.
    const QByteArray data = encodeFluoImage(entry.image);
    const QByteArray metadata = encodeAnnotations(entry.image.annotations());
    m_insert.bindBlob(1, 1, data.constData(), static_cast<int>(data.size()));
    m_insert.bindBlob(2, 1, metadata.constData(), static_cast<int>(metadata.size()));
    if (!m_insert.executeAll())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new Fluo with measure_point: "
                                               + std::to_string(entry.measurePointId)
                                               + ", channel_id: " + std::to_string(entry.channelId.value()));
    logger::getLogger(detail::STORAGE_LOGGER)
        ->debug("{}:{} Inserted new fluo with measure_point: {}, channel_id: {}", ZV_HERE, entry.measurePointId,
                entry.channelId);
    return m_insert.lastInsertRowId();
}

bool SegmentationFluo::fluoExists(std::int64_t measurePointId, ChannelId channelId)
{
    m_exists.reset();
    m_exists.bind(1, measurePointId);
    m_exists.bind(2, channelId);
    // One step is enough: the query selects a constant, and only the presence of a row matters.
    return m_exists.nextRow();
}

bool SegmentationFluo::hasAnyFluo()
{
    m_count.reset();
    // A count yields one row even for an empty table, so the value decides, not the presence of
    // the row. The first test keeps the column from being read when the step gives no row.
    return m_count.nextRow() && m_count.columnInt64(0) != 0;
}

// Locations 1 and 2 with cycle 4 give "WHERE loc_id IN (1,2) AND cycle IN (4);". A fluo has to
// match both lists. Each call replaces the SQL of the one provider, so a pointer from an earlier
// call refers to the new listing.
Sqlite3ValueProvider<Sqlite3FluoProvider>* SegmentationFluo::allFluos(const std::vector<std::int64_t>& locationIds,
                                                                      const std::vector<std::int64_t>& cycles)
{
    // The only SQL assembled at run time: the IN lists hold typed integers printed in decimal,
    // never text. An empty list is an empty IN list, which matches nothing.
    m_listing->setSql(LISTING + " WHERE loc_id IN (" + integerList(locationIds) + ")" + " AND cycle IN ("
                      + integerList(cycles) + ");");
    return m_listing.get();
}

// Location and cycle are copied from the arguments into the entry and not compared with the
// database, so the caller has to pass those of the measure point. An exception from stepUnique
// passes through unchanged, unlike in channelIdOf and channelOf.
FluoEntry SegmentationFluo::fluoEntry(std::int64_t measurePointId, LocationId locationId, CycleId cycle,
                                      ChannelId channelId)
{
    m_entry.reset();
    m_entry.bind(1, measurePointId);
    m_entry.bind(2, channelId);
    return m_entry.stepUnique([&](Sqlite3Statement& row) {
        FluoEntry entry;
        entry.measurePointId = measurePointId;
        entry.locationId = locationId;
        entry.cycle = cycle;
        entry.channelId = ChannelId(row.columnInt64(3));
        entry.std = row.columnDouble(2);
        entry.image = decodeFluoImage(blobAt(row, 0), blobAt(row, 1));
        return entry;
    });
}

// A measure point without images gives an empty list. The query selects no channel and sets no
// order, so a frame's place in the list does not tell its channel; fluoEntry fetches the image of
// a known one.
std::vector<FluoFrame> SegmentationFluo::fluoImages(std::int64_t measurePointId)
{
    m_images.reset();
    m_images.bind(1, measurePointId);
    std::vector<FluoFrame> images;
    while (m_images.nextRowOrRaise())
        images.push_back(decodeFluoImage(blobAt(m_images, 0), blobAt(m_images, 1)));
    return images;
}

// The display name is the link to the stored row, so changing a channel's display name would make
// its existing row impossible to find here.
ChannelId SegmentationFluo::channelIdOf(FluoChannel channel)
{
    const std::string name = fluoChannelDisplayName(channel);
    m_channelId.reset();
    m_channelId.bind(1, name);
    try {
        return m_channelId.stepUnique([](Sqlite3Statement& row) { return ChannelId(row.columnInt64(0)); });
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE, "No fluo channel with name: " + name);
    }
}

FluoChannel SegmentationFluo::channelOf(ChannelId channelId)
{
    m_channelName.reset();
    m_channelName.bind(1, channelId);
    // Declared outside the try so that the handler covers the lookup alone; an exception from the
    // name conversion below is not reported as a missing id.
    std::string name;
    try {
        name = m_channelName.stepUnique([](Sqlite3Statement& row) { return row.columnText(0); });
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE, "No fluo channel with id: " + std::to_string(channelId.value()));
    }
    const FluoChannel channel = fluoChannelFromDisplayName(name);
    // The file may name a channel this software does not know: it is read as no channel, but said.
    if (channel == FluoChannel::INVALID)
        logger::getLogger(detail::STORAGE_LOGGER)
            ->warn("{}:{} Unknown fluo channel name stored for channel id {}: {}", ZV_HERE, channelId, name);
    return channel;
}

} // namespace zv::storage::statement
