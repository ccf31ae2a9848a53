/*
 * Appends one-line records to a journal file and reads them back, coping with a last line that was
 * cut short. Each append builds its whole line, break included, and hands it to writeLine, which
 * opens the file on first use and counts the bytes. Opening trims the file to its last line break,
 * so that new text starts on a line of its own. read and readLines use a stream of their own on
 * the same path and leave an unfinished last line out without changing the file. close resets the
 * descriptor, so an append after remove starts a new file.
 */
#include "vol_files/impl/IndexJournal.h"

#include "storage/LogAndThrow.h"
#include "vol_files/impl/JournalRecordSerializer.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::storage {

namespace {

// An array rather than a pointer, so that parse can take its length, 4, from sizeof less the
// closing zero.
constexpr char PREFIX[] = "add ";
constexpr auto SYNC_INTERVAL = std::chrono::seconds(1);

auto storageLogger()
{
    return logger::getLogger("Storage");
}

std::string describe(int error)
{
    return std::strerror(error);
}

// The offset just past the last line break of the file, 0 when there is none.
off_t endOfLastLine(int fd, off_t size)
{
    // The file is searched backwards in blocks, so usually only its tail is read. With 10000 bytes
    // and the last break at offset 9989, the first block starts at 5904, the break is found with i
    // = 4086 and the result is 9990.
    char block[4096];
    off_t end = size;
    while (end > 0) {
        const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        const auto length = static_cast<std::size_t>(end - start);
        const ssize_t got = ::pread(fd, block, length, start);
        // The range lies inside the size just measured, so a short read counts as a failure like
        // an error does; -1 tells the caller.
        if (got != static_cast<ssize_t>(length))
            return -1;
        for (std::size_t i = length; i > 0; --i) {
            if (block[i - 1] == '\n')
                return start + static_cast<off_t>(i);
        }
        end = start;
    }
    return 0;
}

// What a line's head takes at most: the prefix, a time and the space after it.
constexpr std::size_t LINE_HEAD_ROOM = 40;

// The prefix and the time: fmt writes the shortest text that reads back as the same double.
void appendLineHead(std::string& line, std::chrono::duration<double> time)
{
    fmt::format_to(std::back_inserter(line), "{}{} ", PREFIX, time.count());
}

} // namespace

IndexJournal::IndexJournal(boost::filesystem::path path) : m_path(std::move(path)) {}

IndexJournal::~IndexJournal()
{
    close();
}

void IndexJournal::openForAppend()
{
    // The working directory goes after a save once it is empty; writing on brings it back.
    boost::system::error_code folderError;
    // The error is not looked at here: without the folder the open below fails and throws with the
    // journal's path.
    boost::filesystem::create_directories(m_path.parent_path(), folderError);
    // Reading is needed as well because endOfLastLine looks at the tail. O_APPEND puts each write
    // at the current end, so no seek is needed after the cut.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        logAndThrow<RuntimeError>(ZV_HERE, "Could not open the journal " + m_path.string() + ": " + describe(errno));
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        logAndThrow<RuntimeError>(ZV_HERE, "Could not read the journal " + m_path.string() + ": " + describe(error));
    }
    // A line cut by a killed writer would swallow the next one: it goes before anything is added.
    const off_t end = endOfLastLine(fd, info.st_size);
    // A file of 120 bytes whose last break is at offset 99 gives 100 and loses 20 bytes. Without
    // any break the result is 0 and the file is emptied.
    if (end < 0 || (end < info.st_size && ::ftruncate(fd, end) != 0)) {
        const int error = errno;
        ::close(fd);
        logAndThrow<RuntimeError>(ZV_HERE, "Could not repair the journal " + m_path.string() + ": " + describe(error));
    }
    if (end < info.st_size) {
        storageLogger()->warn("{}:{} Dropped {} bytes of an incomplete line at the end of {}", ZV_HERE,
                              info.st_size - end, m_path.string());
    }
    // Set only when every step has succeeded: after a throw the descriptor is still -1 and the
    // next append opens again.
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(end);
    m_lastSync = std::chrono::steady_clock::now();
}

std::string IndexJournal::lineOf(Seconds time, const QByteArray& fileRecord)
{
    // parse drops a line with an empty record, and a break inside would split the record into two
    // lines.
    if (fileRecord.isEmpty() || fileRecord.contains('\n'))
        logAndThrow<LogicError>(ZV_HERE, "A journal line must hold a record of one line");
    std::string line;
    line.reserve(LINE_HEAD_ROOM + static_cast<std::size_t>(fileRecord.size()) + 1);
    appendLineHead(line, time);
    line.append(fileRecord.constData(), static_cast<std::size_t>(fileRecord.size()));
    line += '\n';
    return line;
}

void IndexJournal::append(Seconds time, const QByteArray& fileRecord)
{
    writeLine(lineOf(time, fileRecord));
}

void IndexJournal::append(Seconds time, const Property& fileRecord)
{
    // Clearing keeps the buffer's capacity, so later records seldom need a new allocation.
    m_line.clear();
    appendLineHead(m_line, time);
    // The record's form escapes every line break.
    JournalRecordSerializer::encodeInto(fileRecord, m_line);
    m_line += '\n';
    writeLine(m_line);
}

void IndexJournal::appendLine(const QByteArray& text)
{
    if (text.isEmpty() || text.contains('\n'))
        logAndThrow<LogicError>(ZV_HERE, "A journal line must hold a text of one line");
    std::string line(text.constData(), static_cast<std::size_t>(text.size()));
    line += '\n';
    writeLine(line);
}

void IndexJournal::writeLine(const std::string& line)
{
    if (m_fd < 0)
        openForAppend();
    // One write per line: a killed writer leaves whole lines and at most one cut last line.
    std::size_t written = 0;
    // write may take only part of the line, so the rest is offered again from where it stopped. An
    // interrupted call is simply repeated.
    while (written < line.size()) {
        const ssize_t result = ::write(m_fd, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            // A result of 0 sets no errno and would keep the loop turning for ever, so it is
            // reported as an input/output error.
            const int error = result < 0 ? errno : EIO;
            logAndThrow<RuntimeError>(ZV_HERE,
                                      "Could not write to the journal " + m_path.string() + ": " + describe(error));
        }
        written += static_cast<std::size_t>(result);
    }
    m_size += line.size();
    // A killed writer loses nothing written; a power cut loses the lines since the last flush,
    // which an append a second later makes (flushing every line would cost as much as the file
    // it records).
    const auto now = std::chrono::steady_clock::now();
    // With the last flush at 10.0 s, lines at 10.4 s and 10.9 s are only written, and one at 11.1
    // s flushes all three. The steady clock keeps this independent of changes to the system time.
    if (now - m_lastSync >= SYNC_INTERVAL) {
        (void)::fdatasync(m_fd);
        m_lastSync = now;
    }
}

std::vector<IndexJournal::Entry> IndexJournal::read() const
{
    std::ifstream stream(m_path.string(), std::ios::binary);
    if (!stream.is_open())
        return {};
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<Entry> entries = parse(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return entries;
}

std::vector<QByteArray> IndexJournal::readLines() const
{
    std::ifstream stream(m_path.string(), std::ios::binary);
    if (!stream.is_open())
        return {};
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<QByteArray> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            storageLogger()->warn("{}:{} Left out an incomplete last journal line of {} bytes", ZV_HERE,
                                  text.size() - start);
            break;
        }
        // The constructor copies the bytes, so the lines outlive the text they were cut from. An
        // empty line is kept as an empty entry.
        lines.emplace_back(text.data() + start, static_cast<qsizetype>(end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<IndexJournal::Entry> IndexJournal::parse(const QByteArray& text)
{
    std::vector<Entry> entries;
    const qsizetype prefixLength = static_cast<qsizetype>(sizeof PREFIX - 1);
    qsizetype start = 0;
    int skipped = 0;
    // A malformed line is counted and passed over, so the lines after it are still used.
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            storageLogger()->warn("{}:{} Left out an incomplete last journal line of {} bytes", ZV_HERE,
                                  text.size() - start);
            break;
        }
        const QByteArray line = text.mid(start, end - start);
        start = end + 1;
        // The search starts behind the prefix, whose own space must not be found. In "add 2.5 {}"
        // the space is at 7, the time is the 3 characters from 4 and the record starts at 8. A
        // missing space (-1), an empty time and an empty record are all refused below.
        const qsizetype space = line.indexOf(' ', prefixLength);
        if (!line.startsWith(PREFIX) || space <= prefixLength || space + 1 >= line.size()) {
            ++skipped;
            continue;
        }
        const std::string number = line.mid(prefixLength, space - prefixLength).toStdString();
        char* parsedEnd = nullptr;
        // strtod sets errno only on a failure, so an older value has to be cleared first.
        errno = 0;
        const double seconds = std::strtod(number.c_str(), &parsedEnd);
        // The end pointer refuses trailing characters as in "2.5x", errno refuses a time out of
        // range such as 1e999, and isfinite refuses "inf" and "nan", which strtod accepts.
        if (errno != 0 || parsedEnd != number.c_str() + number.size() || !std::isfinite(seconds) || seconds < 0) {
            ++skipped;
            continue;
        }
        entries.push_back(Entry{Seconds(seconds), line.mid(space + 1)});
    }
    if (skipped > 0)
        storageLogger()->warn("{}:{} Left out {} malformed journal lines", ZV_HERE, skipped);
    return entries;
}

void IndexJournal::remove()
{
    // Closed first, because an open descriptor would go on writing into the deleted file; now the
    // next append creates a new one.
    close();
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        logAndThrow<RuntimeError>(ZV_HERE, "Could not remove the journal " + m_path.string() + ": " + describe(errno));
    m_size = 0;
}

void IndexJournal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the journal as not open: writeLine opens it again, and a second close, such as the
    // destructor's after remove, does nothing.
    m_fd = -1;
}

} // namespace zv::storage
