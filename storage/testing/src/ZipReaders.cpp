/*
 * Examines zip files from outside the code that wrote them. Unzip and Python run as child
 * processes, libzip is called directly, and where these show too little the records are decoded
 * from the raw bytes with the small get functions. directoryOffset finds the central directory,
 * storedData walks it to locate the data of the entries, and flipStoredBytes uses those places to
 * damage one entry. Problems come back as assertion results or are recorded as test failures.
 */
#include "storage/testing/ZipReaders.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <zip.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>

namespace zv::test {

namespace {

// Zip numbers are little-endian, so the loop starts at the highest byte: 50 4b 05 06 in the file
// becomes 0x06054b50. The unsigned cast keeps bytes from 0x80 up from being sign-extended. The
// caller must make sure that four bytes exist at the position.
std::uint32_t get32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint64_t get64(const std::string& bytes, std::size_t at)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return get32(bytes, at) | (static_cast<std::uint64_t>(get32(bytes, at + 4)) << 32);
}

std::uint16_t get16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at])
                                      | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::string wholeFile(const std::filesystem::path& path)
{
    // Binary mode and stream-buffer iterators keep each byte, white space and zeros included. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

::testing::AssertionResult readersAccept(const std::filesystem::path& archive)
{
    // unzip -t refuses every archive without entries ("zipfile is empty", or when removed
    // entries' data precedes the empty directory, "start of central directory not found").
    const bool empty = pythonNames(archive).empty();
    const ChildOutcome unzip = runProgram({"unzip", "-t", "-q", archive.string()});
    if (!empty && (!unzip.exited || unzip.exitCode != 0))
        return ::testing::AssertionFailure() << "unzip -t: " << unzip.output;
    // The exit code alone is not enough: Python's test names a corrupted entry in its output and
    // still ends normally with "Done testing". So the text is searched as well.
    const ChildOutcome python = runProgram({"/usr/bin/python3", "-m", "zipfile", "-t", archive.string()});
    if (!python.exited || python.exitCode != 0 || python.output.find("Done testing") == std::string::npos
        || python.output.find("corrupted") != std::string::npos)
        return ::testing::AssertionFailure() << "python zipfile: " << python.output;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (zip == nullptr)
        return ::testing::AssertionFailure() << "libzip cannot open it: error " << error;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        std::string content(stat.size, '\0');
        // An entry that cannot be opened counts as -1, which never equals a recorded size. An
        // empty entry passes with 0 bytes.
        const zip_int64_t got = file == nullptr ? -1 : zip_fread(file, content.data(), stat.size);
        if (file != nullptr)
            zip_fclose(file);
        if (got != static_cast<zip_int64_t>(stat.size)) {
            zip_discard(zip);
            return ::testing::AssertionFailure() << "libzip cannot read " << stat.name;
        }
    }
    // Discarding frees the handle without writing anything back to the archive.
    zip_discard(zip);
    return ::testing::AssertionSuccess();
}

// Opens without the consistency checks that readersAccept asks for. An archive that cannot be
// opened records a failure and gives an empty map. If a name occurs twice, the later entry
// replaces the earlier one.
std::map<std::string, std::string> libzipContents(const std::filesystem::path& archive)
{
    std::map<std::string, std::string> contents;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        ADD_FAILURE() << "libzip cannot open " << archive << ": error " << error;
        return contents;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        const std::string name = stat.name;
        if (!name.empty() && name.back() == '/')
            continue;
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        std::string content(stat.size, '\0');
        if (file != nullptr) {
            zip_fread(file, content.data(), stat.size);
            zip_fclose(file);
        }
        contents[name] = content;
    }
    zip_discard(zip);
    return contents;
}

// The child prints one name per line and the loop cuts the output at the newlines: "a\nb/\n" gives
// "a" and "b/". An archive without entries gives an empty list, which readersAccept relies on to
// excuse unzip.
std::vector<std::string> pythonNames(const std::filesystem::path& archive)
{
    const ChildOutcome listed = runProgram(
        {"/usr/bin/python3", "-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
         archive.string()});
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end; (end = listed.output.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(listed.output.substr(start, end - start));
    return names;
}

::testing::AssertionResult hasZip64EndRecordsAtTheEnd(const std::filesystem::path& archive)
{
    const std::string bytes = readFile(archive);
    // The three records take at least 56 + 20 + 22 = 98 bytes: zip64 end record, locator, end
    // record. This check also keeps the subtractions below from going under zero.
    if (bytes.size() < 98)
        return ::testing::AssertionFailure() << "only " << bytes.size() << " bytes";
    const std::size_t end = bytes.size() - 22;
    // The last two bytes are the comment length. It must be zero, or the 22-byte record would not
    // be the end of the file.
    if (get32(bytes, end) != 0x06054b50 || bytes[end + 20] != 0 || bytes[end + 21] != 0)
        return ::testing::AssertionFailure() << "the file does not end with an end record";
    if (get32(bytes, end - 20) != 0x07064b50)
        return ::testing::AssertionFailure() << "no zip64 locator before the end record";
    // The locator starts at end - 20 and holds the record's position 8 bytes in, hence end - 12.
    const std::uint64_t record = get64(bytes, end - 12);
    // The record must touch the locator. This is compared first, so the signature is read only
    // from a position known to lie in the file. In a file of 98 bytes, end is 76, the locator is
    // at 56 and the record at 0.
    if (record + 56 != end - 20 || get32(bytes, static_cast<std::size_t>(record)) != 0x06064b50)
        return ::testing::AssertionFailure() << "the locator does not point at a zip64 end record";
    return ::testing::AssertionSuccess();
}

void writePythonZip(const std::filesystem::path& archive,
                    const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Names and contents alternate in the argument list, from sys.argv[2] on, and the script takes
    // them in pairs. As command-line arguments they have to be short and free of zero bytes.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for i in range(2, len(sys.argv), 2):\n"
                                     "        z.writestr(sys.argv[i], sys.argv[i + 1])\n",
                                     archive.string()};
    for (const auto& [name, content] : entries) {
        argv.push_back(name);
        argv.push_back(content);
    }
    const ChildOutcome made = runProgram(argv);
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.output;
}

void writeStreamedCopy(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // Pipe offers only write and flush. Without tell and seek, zipfile cannot go back to fill in a
    // local header and switches to data descriptors. Source and target must be different files,
    // since opening the target empties it while the source is still being read.
    const ChildOutcome made = runProgram({"/usr/bin/python3", "-c",
                                          "import sys, zipfile\n"
                                          "class Pipe:\n"
                                          "    def __init__(self, out): self.out = out\n"
                                          "    def write(self, data): return self.out.write(data)\n"
                                          "    def flush(self): self.out.flush()\n"
                                          "with zipfile.ZipFile(sys.argv[1]) as src, open(sys.argv[2], 'wb') as out:\n"
                                          "    with zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                          "        for info in src.infolist():\n"
                                          "            z.writestr(info.filename, src.read(info))\n",
                                          source.string(), target.string()});
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.output;
}

std::size_t directoryOffset(const std::string& bytes)
{
    // Searches from the back, because the end record is the last one and may be followed by a
    // comment.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) {
        ADD_FAILURE() << "no end record";
        // The size of the file as offset leaves storedData no room for a record, so its loop ends
        // at once.
        return bytes.size();
    }
    // With a locator in front, its field at end - 12 leads to the zip64 end record, whose
    // directory offset is 48 bytes in. Otherwise the 32-bit offset at 16 in the plain end record
    // counts.
    if (end >= 20 && get32(bytes, end - 20) == 0x07064b50)
        return static_cast<std::size_t>(get64(bytes, static_cast<std::size_t>(get64(bytes, end - 12)) + 48));
    return get32(bytes, end + 16);
}

std::vector<StoredData> storedData(const std::filesystem::path& archive)
{
    const std::string bytes = wholeFile(archive);
    std::vector<StoredData> entries;
    std::size_t at = directoryOffset(bytes);
    // A central record has 46 fixed bytes before its name. The walk ends at the first other
    // signature, normally that of an end record.
    while (at + 46 <= bytes.size() && get32(bytes, at) == 0x02014b50) {
        const std::size_t nameLength = get16(bytes, at + 28);
        const std::size_t extraLength = get16(bytes, at + 30);
        const std::size_t commentLength = get16(bytes, at + 32);
        std::uint64_t compressed = get32(bytes, at + 20);
        const std::uint64_t size = get32(bytes, at + 24);
        std::uint64_t local = get32(bytes, at + 42);
        // The zip64 field holds, in this order, those of the three values that did not fit.
        const std::size_t extra = at + 46 + nameLength;
        // Each extra field is a 2-byte id, a 2-byte length and that many bytes of data, so the
        // step is 4 plus the length.
        for (std::size_t field = extra; field + 4 <= extra + extraLength;
             field += 4 + static_cast<std::size_t>(get16(bytes, field + 2))) {
            if (get16(bytes, field) != 0x0001)
                continue;
            std::size_t value = field + 4;
            // The uncompressed size is not needed, but its 8 bytes come first and must be skipped.
            // With all three values present, the compressed size is at field + 12 and the local
            // offset at field + 20; if only the local offset is there, it is at field + 4.
            if (size == 0xFFFFFFFFu)
                value += 8;
            if (compressed == 0xFFFFFFFFu) {
                compressed = get64(bytes, value);
                value += 8;
            }
            if (local == 0xFFFFFFFFu)
                local = get64(bytes, value);
        }
        const auto header = static_cast<std::size_t>(local);
        if (header + 30 > bytes.size() || get32(bytes, header) != 0x04034b50) {
            ADD_FAILURE() << "no local header at " << header;
            return entries;
        }
        // The data starts behind the local header's own name and extra field, whose lengths are
        // read there because the local extra field can differ from the central one. A header at 0
        // with a 5-byte name and 20 extra bytes puts the data at 55.
        entries.push_back({bytes.substr(at + 46, nameLength),
                           header + 30 + get16(bytes, header + 26) + get16(bytes, header + 28),
                           static_cast<std::size_t>(compressed)});
        at = extra + extraLength + commentLength;
    }
    return entries;
}

std::string flipStoredBytes(const std::filesystem::path& archive, const std::string& suffix, std::size_t count)
{
    for (const StoredData& entry : storedData(archive)) {
        // The length is compared first, since the subtraction would wrap for a name shorter than
        // the suffix.
        const bool named = entry.name.size() >= suffix.size()
                           && entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!named || entry.size <= 2 * count)
            continue;
        // Opening for both reading and writing keeps the content; writing alone would empty the
        // file.
        std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
        // Centres the damage: with 100 stored bytes and count 10 it covers bytes 45 to 54, so both
        // ends of the data stay as they were.
        const auto first = static_cast<std::streamoff>(entry.offset + (entry.size - count) / 2);
        std::string bytes(count, '\0');
        file.seekg(first);
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        // Inverting is sure to change every byte, whatever it held, and doing it twice restores
        // the data.
        for (char& byte : bytes)
            byte = static_cast<char>(~byte);
        // The read moved the shared file position, and a stream needs a seek between reading and
        // writing.
        file.seekp(first);
        file.write(bytes.data(), static_cast<std::streamsize>(count));
        if (!file.flush()) {
            ADD_FAILURE() << "could not write " << archive;
            return {};
        }
        return entry.name;
    }
    ADD_FAILURE() << "no entry ending in " << suffix << " holds more than " << 2 * count << " bytes in " << archive;
    return {};
}

std::string randomBytes(std::size_t count, unsigned seed)
{
    // The standard fixes the output of this engine, so a seed gives the same bytes on every
    // platform.
    std::mt19937_64 engine(seed);
    std::string bytes(count, '\0');
    // Each 64-bit number fills eight bytes, lowest first. Only whole groups are filled: for a
    // count of 20, the last 4 bytes stay zero.
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const std::uint64_t value = engine();
        for (int b = 0; b < 8; ++b)
            bytes[i + static_cast<std::size_t>(b)] = static_cast<char>(value >> (8 * b));
    }
    return bytes;
}

} // namespace zv::test
