/*
 * Gives the storage tests their files and sample values: raw SQL access that goes around the
 * storage classes, small locations, images and protocols, and an opened storage on a file of its
 * own. The raw access uses a separate connection per call and closes it before returning.
 * OpenedStorage copies a file that is prepared once per program, then opens the copy, so tests do
 * not share changes.
 */
#include "StorageFiles.h"

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/annotations/FluoAnnotations.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zv::storage::test {

void writeDatabase(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    // A file written before the test opens it needs no wait on the disk (see ScratchDatabase).
    const std::string script = "PRAGMA synchronous = OFF;" + sql;
    char* error = nullptr;
    const int result = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    // The message is copied before SQLite's buffer is freed, and the result is checked only after
    // closing, so a failing script does not leave the connection open.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

std::string readScalar(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and that handle must be
        // closed too.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        const int step = sqlite3_step(statement);
        if (step != SQLITE_ROW)
            text = "<none>";
        else if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            text = "NULL";
        else
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // The statement has to go first, since sqlite3_close refuses to close a connection that still
    // has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

Location placeAt(int x, int y, int n)
{
    // The x coordinate enters both the well address and the position, so x = 3 gives a first
    // distance of 3e-6. The name "A1" stays the same whatever x and y are.
    return Location(WellAddress(x, y, "A1"), Position(Distance(1e-6 * x), Distance(-2e-6), Distance(0.0)), n,
                    "location", "Location");
}

framedata::FluoImage sampleFluo(const Location& location, int cycle, FluoChannel channel, int width, int height,
                                unsigned char first)
{
    const FluoAnnotations annotations(
        FluoParameters(channel, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5)),
        annotations::Annotations(annotations::Annotations::Seconds(0.5), location, 17, cycle));
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto pixels = std::make_unique<unsigned char[]>(count);
    // Pixel values count up from first and wrap at 256: with first = 250, pixel 10 is 260 and
    // becomes 4.
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>(first + i);
    return framedata::FluoImage({width, height}, std::move(pixels), annotations);
}

ResultEntry::Protocol protocolNamed(const std::string& name)
{
    ResultEntry::Protocol protocol;
    protocol.name = name;
    return protocol;
}

namespace {

/// A new file as the storage leaves it once opened and closed (created, brought to the newest
/// schema, metric definitions written), made once per test program: creating the schema commits
/// statement by statement, seconds on a loaded disk, and these tests are about what comes after.
const std::filesystem::path& openedNewFile()
{
    // The folder must be set up before path, whose initializer builds the file name from it. Both
    // live until the program ends, so later calls can copy the same file.
    static const zv::test::TemporaryDir folder;
    static const std::filesystem::path path = [] {
        const std::filesystem::path file = folder / "new.seg";
        Sqlite3SegmentationStorage storage(file.string());
        storage.open();
        // Closed before the path is handed out, so copies are taken while this storage no longer
        // has the file open.
        storage.close();
        return file;
    }();
    return path;
}

} // namespace

OpenedStorage::OpenedStorage() : m_path(m_folder / "file.seg")
{
    std::filesystem::copy_file(openedNewFile(), m_path);
    m_storage = std::make_unique<Sqlite3SegmentationStorage>(m_path.string());
    m_storage->open();
}

OpenedStorage::~OpenedStorage()
{
    // A test that has already called close() is not closed a second time here.
    if (!m_closed)
        m_storage->close();
}

void OpenedStorage::close()
{
    m_storage->close();
    m_closed = true;
}

} // namespace zv::storage::test
