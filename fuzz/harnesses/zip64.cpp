// The zip64 reader of .vol archives (outside input: archives come from anywhere, and a killed
// writer leaves a file that the reader must rebuild). Every entry listed is read; an opening,
// refused or not, and a closing without a write must leave the file byte for byte as it was; an
// archive that opens for writing takes a new entry, which must then read back. The record codec
// is called directly too: a central-directory record it decodes encodes again into a record that
// decodes to the same entry. Every entry is also streamed to a file within a cap, and must give
// what the whole read gives.

#include "FuzzSupport.h"

#include <storage/accessors/ZipAccessor.h>

#include "accessors/zip64/Zip64Records.h"
#include <zvtools/Exception.h>

#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// One file in memory, reached through its /proc path, refilled for every input.
int memoryFile()
{
    static const int fd = memfd_create("zip64-fuzz", MFD_CLOEXEC);
    return fd;
}

bool refill(const std::uint8_t* data, std::size_t size)
{
    const int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return false;
    return size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

/// The file's bytes now.
std::string contents()
{
    std::string bytes;
    struct stat status
    {
    };
    if (fstat(memoryFile(), &status) != 0)
        zv::fuzz::fail("the input file cannot be read back");
    bytes.resize(static_cast<std::size_t>(status.st_size));
    if (!bytes.empty() && pread(memoryFile(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        zv::fuzz::fail("the input file cannot be read back");
    return bytes;
}

/// Where entries are streamed to, one file of this process.
const boost::filesystem::path& extractionFile()
{
    static const boost::filesystem::path path = "/tmp/zip64-fuzz-extract-" + std::to_string(::getpid());
    return path;
}

/// Every entry read whole, and streamed to a file within a cap: what the stream writes is what the
/// whole read gives, and a refused stream leaves no file.
void readEverything(zv::storage::ZipAccessor& accessor)
{
    constexpr std::uint64_t CAP = std::uint64_t{4} << 20;
    for (const auto& name : accessor.listFiles()) {
        std::optional<QByteArray> whole;
        try {
            whole = accessor.readFile(name);
        } catch (const zv::Exception&) {
            // damaged entries, unsupported methods, names that leave the archive
        }
        ::unlink(extractionFile().c_str());
        try {
            const std::uint64_t written = accessor.extractFile(name, extractionFile(), CAP);
            zv::fuzz::check(whole.has_value() && written <= CAP && written == static_cast<std::uint64_t>(whole->size()),
                            "a streamed entry is as long as the whole read");
            std::string streamed(static_cast<std::size_t>(written), '\0');
            const int fd = ::open(extractionFile().c_str(), O_RDONLY | O_CLOEXEC);
            const bool read = fd >= 0 && ::read(fd, streamed.data(), streamed.size()) == static_cast<ssize_t>(written);
            if (fd >= 0)
                ::close(fd);
            zv::fuzz::check(read && streamed == whole->toStdString(),
                            "a streamed entry holds what the whole read gives");
        } catch (const zv::Exception&) {
            zv::fuzz::check(::access(extractionFile().c_str(), F_OK) != 0, "a refused stream leaves no file");
        }
    }
    ::unlink(extractionFile().c_str());
}

void roundTripCentralRecord(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::storage::zip64;
    Entry entry;
    std::size_t length = 0;
    bool zip64 = false;
    if (decodeCentralRecord(data, size, entry, length, zip64) != NO_ERROR)
        return;
    zv::fuzz::check(length <= size, "a decoded record lies within its input");
    std::string encoded;
    appendCentralRecord(encoded, entry);
    Entry again;
    std::size_t againLength = 0;
    bool againZip64 = false;
    zv::fuzz::check(decodeCentralRecord(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), again,
                                        againLength, againZip64)
                        == NO_ERROR,
                    "an encoded record decodes");
    zv::fuzz::check(againLength == encoded.size(), "an encoded record decodes whole");
    zv::fuzz::check(again.name == entry.name && again.size == entry.size && again.compressedSize == entry.compressedSize
                        && again.localOffset == entry.localOffset && again.crc == entry.crc
                        && again.method == entry.method && again.flags == entry.flags && again.dosTime == entry.dosTime
                        && again.dosDate == entry.dosDate && again.externalAttributes == entry.externalAttributes
                        && again.versionMadeBy == entry.versionMadeBy,
                    "an encoded record decodes to the same entry");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    roundTripCentralRecord(data, size);
    if (!refill(data, size))
        return 0;
    const boost::filesystem::path path = "/proc/self/fd/" + std::to_string(memoryFile());
    const std::string input = zv::fuzz::text(data, size);
    bool readable = true;
    try {
        zv::storage::open_mode mode = zv::storage::READ_ONLY;
        zv::storage::ZipAccessor reader(path, mode, nullptr);
        reader.open(mode);
        readEverything(reader);
    } catch (const zv::Exception&) {
        readable = false; // not a zip, or not one this reader takes
    }
    // Opened for writing and closed unwritten, or refused: nothing reaches the file.
    bool writable = false;
    try {
        zv::storage::open_mode mode = zv::storage::READ_WRITE;
        zv::storage::ZipAccessor writer(path, mode, nullptr);
        writer.open(zv::storage::READ_WRITE);
        writable = true;
    } catch (const zv::Exception&) {
        // refused for writing
    }
    zv::fuzz::check(contents() == input, "an opening without a write leaves the file as it was");
    zv::fuzz::check(readable || !writable, "a file that does not open for reading does not open for writing");
    if (!readable)
        return 0;
    try {
        zv::storage::open_mode mode = zv::storage::READ_WRITE;
        zv::storage::ZipAccessor writer(path, mode, nullptr);
        if (mode != zv::storage::READ_WRITE)
            return 0;
        writer.open(mode);
        const QByteArray content("written by the fuzz harness");
        writer.writeFile(content, "fuzz/entry.txt");
        zv::fuzz::check(writer.readFile("FUZZ/ENTRY.TXT") == content, "a written entry reads back");
        writer.close();
        zv::storage::open_mode readOnly = zv::storage::READ_ONLY;
        zv::storage::ZipAccessor again(path, readOnly, nullptr);
        again.open(readOnly);
        zv::fuzz::check(again.readFile("fuzz/entry.txt") == content, "a written entry survives a reopen");
        readEverything(again);
    } catch (const zv::Exception&) {
        return 0;
    }
    return 0;
}
