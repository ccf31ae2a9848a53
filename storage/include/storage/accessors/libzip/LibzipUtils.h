#pragma once

// Thin wrappers over libzip that turn its failures into zv::RuntimeError (logged on "Storage"
// first). Every function takes an open archive handle owned by the caller; entry names are the
// UTF-8 text of the path, separators as written, looked up exactly (case-sensitive).

#include <QByteArray>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zip;

namespace zv::storage::libzip {

/// A code that is negative as a signed 32-bit value throws "Zip error code <code> while running
/// <function>@<line> : <libzip text of the archive, empty without one>".
void checkResult(const std::string& function, int line, std::int64_t code, zip* archive);
/// A null pointer throws "Zip error while running <function>@<line> : <libzip text>".
void checkPointer(const std::string& function, int line, const void* pointer, zip* archive);
/// The index of the entry with exactly this name; "No such file in archive: <name>" when missing.
std::uint64_t indexOf(zip* archive, const boost::filesystem::path& name);
std::uint64_t numItems(zip* archive);
/// The entries in index order, leaving out empty names and names ending in "/".
std::vector<boost::filesystem::path> listFiles(zip* archive);
/// The whole entry; entries of 2 GiB or more are refused with a zv::RuntimeError.
QByteArray readFile(zip* archive, const boost::filesystem::path& name);
/// The whole entry of at most limit bytes (below 2 GiB), read in parts: an entry that declares
/// more is refused before anything is read ("Cannot read <name>: the entry declares <n> bytes,
/// more than the <limit> allowed"), one whose data run past what it declares as soon as they do
/// ("Cannot read <name>: the entry holds more than the <n> bytes it declares"); zv::RuntimeError.
QByteArray readFile(zip* archive, const boost::filesystem::path& name, std::uint64_t limit);
/// The entry of at most limit bytes (any size) handed to part in pieces of at most 1 MiB as they
/// are decompressed, refused as readFile with a limit refuses it (what it declares before
/// anything is read, data past that as soon as they come). A part that answers false ends the read
/// with "Cannot read <name>: its data could not be written"; zv::RuntimeError. The bytes handed over.
std::uint64_t readInParts(zip* archive, const boost::filesystem::path& name, std::uint64_t limit,
                          const std::function<bool(const char* data, std::size_t size)>& part);
/// Marks the entry deleted (applied when the archive is closed); false on any failure.
bool rmFile(zip* archive, const boost::filesystem::path& name);
/// Adds or replaces the entry. libzip reads the bytes when the archive is closed: the caller
/// keeps them alive and unchanged until then.
void writeFile(zip* archive, const QByteArray& content, const boost::filesystem::path& name);

} // namespace zv::storage::libzip
