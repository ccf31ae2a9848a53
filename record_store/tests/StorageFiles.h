#pragma once

// Real .seg files for the storage and transaction tests: an opened storage in a temporary folder,
// and a raw SQLite connection of the test's own to write a file beforehand or read it back
// independently of the code under test.

#include "sqlite3/Sqlite3SegmentationStorage.h"

#include <record_store/ResultEntry.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <testsupport/TemporaryDir.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zv::storage::test {

/// Runs sql on the file (created when missing) through a connection of its own; a failure fails the test.
void writeDatabase(const std::filesystem::path& path, const std::string& sql);

/// The first column of the first row, read through a connection of its own: its text, "NULL" for
/// a NULL, "<none>" without a row.
std::string readScalar(const std::filesystem::path& path, const std::string& sql);

/// A location of well (x, y), number n within it, offset by x micrometres.
Location placeAt(int x, int y, int n);

/// A width x height fluorescence image taken at location and cycle, pixels first, first + 1, ...
framedata::FluoImage sampleFluo(const Location& location, int cycle, FluoChannel channel, int width = 4, int height = 3,
                                unsigned char first = 1);

/// A protocol with the given name and nothing else set.
ResultEntry::Protocol protocolNamed(const std::string& name);

/// A storage opened on "file.seg" in a new temporary folder, closed at the end unless the test did.
/// The file starts as a copy of a new file the storage created and closed once for the program.
class OpenedStorage
{
public:
    OpenedStorage();
    ~OpenedStorage();
    OpenedStorage(const OpenedStorage&) = delete;
    OpenedStorage& operator=(const OpenedStorage&) = delete;

    Sqlite3SegmentationStorage& storage() { return *m_storage; }
    const std::filesystem::path& path() const { return m_path; }
    std::string scalar(const std::string& sql) const { return readScalar(m_path, sql); }
    void close();

private:
    zv::test::TemporaryDir m_folder;
    std::filesystem::path m_path;
    std::unique_ptr<Sqlite3SegmentationStorage> m_storage;
    bool m_closed = false;
};

} // namespace zv::storage::test
