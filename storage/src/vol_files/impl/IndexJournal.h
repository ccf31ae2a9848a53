#pragma once

// The archive's write-ahead record of frame files: one line per file added to a frame, appended
// right after the file itself was written. The frame records and the root index are rewritten
// only now and then; until they are, these lines are what a reopened archive learns the newest
// files from, so a writer killed at any moment loses no file whose line was complete.

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {
class Property;
}

namespace zv::storage {

/// One file of the working directory, used under the archive mutex (one thread at a time). The
/// lines are flushed to the disk at most once a second, not one by one. The .vol archive's lines
/// are "add <frame time in seconds> <file record>", the record in JournalRecordSerializer's form
/// (which the journal itself does not read); the time is written in the shortest text that reads
/// back as the same double. Other owners (the .xvol archive's name lists) write lines of their
/// own form through appendLine and read them back with readLines.
class IndexJournal
{
public:
    using Seconds = std::chrono::duration<double>;

    struct Entry
    {
        Seconds time;
        QByteArray file;
    };

    /// Nothing is opened or created before the first append.
    explicit IndexJournal(boost::filesystem::path path);
    IndexJournal(const IndexJournal&) = delete;
    IndexJournal& operator=(const IndexJournal&) = delete;
    ~IndexJournal();

    /// The line of one file record (no line break inside). The first append of a
    /// session cuts a line left incomplete by a killed writer, so that nothing is glued to it.
    /// A failed write throws zv::RuntimeError naming the journal.
    void append(Seconds time, const QByteArray& fileRecord);
    /// The line of the file record as JournalRecordSerializer encodes it, made in a buffer the
    /// journal keeps; written as append writes.
    void append(Seconds time, const Property& fileRecord);
    /// A line of the owner's own form (no line break inside, the break is added), written and
    /// flushed as append does; zv::LogicError for an empty text or one with a line break inside.
    void appendLine(const QByteArray& text);
    /// Every complete, well-formed line of the file (none when there is no file). A line cut by
    /// a killed writer or otherwise malformed is left out with a warning.
    std::vector<Entry> read() const;
    /// Every complete line of the file without its break (none when there is no file); a last
    /// line cut by a killed writer is left out with a warning.
    std::vector<QByteArray> readLines() const;
    /// The line append writes, with its line break; zv::LogicError for an empty record or one
    /// with a line break inside.
    static std::string lineOf(Seconds time, const QByteArray& fileRecord);
    /// The lines of a journal's text, as read() takes them.
    static std::vector<Entry> parse(const QByteArray& text);
    /// Bytes in the file as far as this session knows: what was there at the first append plus
    /// what was appended since.
    std::uint64_t size() const { return m_size; }
    /// Deletes the file once its content is in the written indexes; a missing file is fine.
    void remove();
    const boost::filesystem::path& path() const { return m_path; }

private:
    void openForAppend();
    void writeLine(const std::string& line);
    void close();

    boost::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::chrono::steady_clock::time_point m_lastSync;
    /// The last line made from a record; its room serves the next one.
    std::string m_line;
};

} // namespace zv::storage
