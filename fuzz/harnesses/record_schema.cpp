// How the record database identifies and upgrades the schema of a .seg file (outside input: .seg
// files come from anywhere). The first byte picks the reader: the normalisation and hash of a
// table-definition text, or a whole SQLite file (opened in memory), whose schema is hashed, whose
// recorded version is read and which is then migrated. A migration that returns has reached the
// newest schema. The SQLite file is then opened from the disk through the record store, as a
// user's file: a refused open leaves it byte for byte as it was, an open that succeeds leaves it
// at the newest schema.

#include "FuzzSupport.h"
#include "RecordFiles.h"

#include "src/sqlite3/Sqlite3SegmentationStorage.h"

#include "src/sqlite3/statement/ConnectionSettings.h"
#include "src/sqlite3/statement/SegmentationSchema.h"

#include <zvtools/Exception.h>

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace {

using zv::storage::statement::SegmentationSchema;

void schemaText(const QByteArray& file)
{
    const std::string text = file.toStdString();
    const std::string normalized = SegmentationSchema::normalizeSchemaText(text);
    zv::fuzz::check(normalized.find('\n') == std::string::npos, "line feed left in the normalised text");
    zv::fuzz::check(normalized.size() <= text.size(), "normalisation made the text longer");
    (void)SegmentationSchema::fnv1a(normalized);
}

void segFile(const QByteArray& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // As the storage does, before anything of the file is read.
    try {
        zv::storage::statement::hardenConnection(db);
    } catch (const std::exception&) {
        sqlite3_close(db);
        return;
    }
    auto* pages = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(file.size()) + 1));
    if (!pages) {
        sqlite3_close(db);
        return;
    }
    std::memcpy(pages, file.constData(), static_cast<std::size_t>(file.size()));
    if (sqlite3_deserialize(db, "main", pages, file.size(), file.size() + 1,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
        != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    try {
        SegmentationSchema schema(db);
        (void)schema.schemaHash();
        (void)schema.fileVersion();
        zv::fuzz::check(!schema.migrate(), "a file without a path was replaced");
        zv::fuzz::check(SegmentationSchema(db).schemaHash() == SegmentationSchema::latestSchemaHash(),
                        "migration returned short of the newest schema");
    } catch (const zv::Exception&) {
        // WrongFileVersion, "Migration failed, unexpected schema: ..."
    } catch (const std::runtime_error&) {
        // A statement that does not compile or a script that fails on this file.
    }
    sqlite3_close(db);
    zv::fuzz::openSegFile(file, [](zv::storage::SegmentationStorage& storage) {
        auto& opened = dynamic_cast<zv::storage::Sqlite3SegmentationStorage&>(storage);
        zv::fuzz::check(!opened.isMigrationRequired(),
                        "an open that succeeded left the file short of the newest schema");
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size, {&schemaText, &segFile});
    return 0;
}
