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
/// Incompressible bytes, the same for the same seed.
std::string randomBytes(std::size_t count, unsigned seed);

} // namespace zv::test
