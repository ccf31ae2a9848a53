#pragma once

// Independent readers of the zip files the storage library writes: unzip -t, Python's zipfile
// and libzip, and a look at the end records.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {

/// unzip -t and python3 -m zipfile -t accept the file, and libzip reads every entry with its
/// consistency checks on.
::testing::AssertionResult readersAccept(const std::filesystem::path& archive);
/// Every file entry as libzip reads it (name to content), directory entries left out.
std::map<std::string, std::string> libzipContents(const std::filesystem::path& archive);
/// The entry names in directory order as Python's zipfile lists them.
std::vector<std::string> pythonNames(const std::filesystem::path& archive);
/// The file ends exactly at an end record preceded by a zip64 locator that points at a zip64 end
/// record.
::testing::AssertionResult hasZip64EndRecordsAtTheEnd(const std::filesystem::path& archive);
/// Writes a plain zip (no zip64 records) with Python's zipfile; a name ending in "/" is a folder.
void writePythonZip(const std::filesystem::path& archive,
                    const std::vector<std::pair<std::string, std::string>>& entries);
/// The entries of source written again by Python's zipfile into a stream that cannot seek, as a
/// zip sent down a pipe is: every local header has the data-descriptor flag and no sizes.
void writeStreamedCopy(const std::filesystem::path& source, const std::filesystem::path& target);
/// Where the central directory of a whole zip starts, as its end records say (the zip64 end
/// record's value when there is one).
std::size_t directoryOffset(const std::string& bytes);
/// Where an entry's stored (compressed) bytes lie in the file, as its central record and its local
/// header say.
struct StoredData
{
    std::string name;
    std::size_t offset = 0;
    std::size_t size = 0;
};
/// Every entry of the whole zip, in directory order.
std::vector<StoredData> storedData(const std::filesystem::path& archive);
/// Inverts count bytes in the middle of the stored data of the first entry whose name ends with
/// suffix and whose data holds more than twice as many, as a bad sector leaves them; that entry's
/// name, or empty (with a test failure) when there is none.
std::string flipStoredBytes(const std::filesystem::path& archive, const std::string& suffix, std::size_t count);
/// Incompressible bytes, the same for the same seed.
std::string randomBytes(std::size_t count, unsigned seed);

} // namespace zv::test
