/*
 * Exercises a text journal of index records. An append writes one line holding the verb add, the
 * time in seconds and the record, parted by single blanks; read gives the file's entries back, and
 * parse does so for plain bytes. Faulty lines met while reading are logged and skipped, while an
 * append that cannot be done throws. Tests that need a file work in a temporary folder of their
 * own.
 */
#include "vol_files/impl/IndexJournal.h"

#include <properties/SimpleProperty.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zv::storage::IndexJournal;
using Seconds = IndexJournal::Seconds;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so lengths can be compared with the journal's size(). A
// missing file gives an empty string.
std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next journal is made. No line break is added, which lets a test leave a cut line.
void appendRaw(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(IndexJournal, TimesAndRecordsReadBackExactly)
{
    zv::test::TemporaryDir dir;
    // The folder is made on the first append (the working directory goes after a save).
    IndexJournal journal((dir.path() / "work" / "index.journal").string());
    EXPECT_TRUE(journal.read().empty());
    // 0.1 + 0.2 needs 17 significant digits (0.30000000000000004) and 1/3 needs 16; a six-digit
    // format would give 0.3 and fail the exact comparison below.
    const std::vector<Seconds> times{Seconds(0.0),       Seconds(0.1 + 0.2), Seconds(1.0 / 3.0),
                                     Seconds(12345.678), Seconds(1e-9),      Seconds(4e9)};
    for (std::size_t i = 0; i < times.size(); ++i)
        journal.append(times[i], QByteArray::fromStdString("{\"n\":" + std::to_string(i) + ",\"s\":\"a b\"}"));
    EXPECT_EQ(journal.size(), contentOf(dir.path() / "work" / "index.journal").size());

    const auto entries = journal.read();
    ASSERT_EQ(entries.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].time.count(), times[i].count());
        EXPECT_EQ(entries[i].file.toStdString(), "{\"n\":" + std::to_string(i) + ",\"s\":\"a b\"}");
    }
    // The six characters of "add 0 " and the first seven of the record make 13; time zero is
    // written as a bare 0.
    EXPECT_EQ(contentOf(dir.path() / "work" / "index.journal").substr(0, 13), "add 0 {\"n\":0,");

    journal.remove();
    EXPECT_FALSE(fs::exists(dir.path() / "work" / "index.journal"));
    EXPECT_TRUE(journal.read().empty());
    journal.remove(); // nothing left to remove: fine
    // The same object starts a new file after the removal; one entry means none of the six earlier
    // lines came back.
    journal.append(Seconds(2.0), "{}");
    ASSERT_EQ(journal.read().size(), 1U);
}

TEST(IndexJournal, AFileRecordIsJournaledInItsRecordForm)
{
    zv::test::TemporaryDir dir;
    IndexJournal journal((dir.path() / "index.journal").string());
    // A longer record after a shorter one and a shorter after it: each line is its own record.
    const zv::SimpleProperty<std::string> shortRecord("a\nb", "path", "Path");
    const zv::SimpleProperty<std::string> longRecord(std::string(3000, 'x') + "\"end", "path", "Path");
    // Type, name, display name and value under their one-letter keys, the line break and the quote
    // escaped; the times in the shortest text that reads back as the same double.
    const std::string shortText = R"({#ts"string"#ns"path"#ds"Path"#vs"a\nb"})";
    const std::string longText = R"({#ts"string"#ns"path"#ds"Path"#vs")" + std::string(3000, 'x') + R"(\"end"})";
    struct Line
    {
        Seconds time;
        const zv::Property* record;
        std::string text;
    };
    const std::vector<Line> lines{{Seconds(0.5), &shortRecord, shortText},
                                  {Seconds(1.0 / 3.0), &longRecord, longText},
                                  {Seconds(4e9), &shortRecord, shortText}};
    for (const Line& line : lines)
        journal.append(line.time, *line.record);
    // The texts hold a backslash and an n where the value has a line break, so the real breaks
    // stand between records alone. 4e9 appears without an exponent.
    const std::string expected = "add 0.5 " + shortText + "\n" + "add 0.3333333333333333 " + longText + "\n"
                                 + "add 4000000000 " + shortText + "\n";
    EXPECT_EQ(contentOf(dir.path() / "index.journal"), expected);
    EXPECT_EQ(journal.size(), expected.size());
    const auto entries = journal.read();
    ASSERT_EQ(entries.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].time.count(), lines[i].time.count());
        EXPECT_EQ(entries[i].file.toStdString(), lines[i].text);
    }
}

TEST(IndexJournal, ALineCutByAKilledWriterIsLeftOutAndCutBeforeTheNextAppend)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir.path() / "index.journal";
    {
        IndexJournal first(path.string());
        first.append(Seconds(1.0), "{\"a\":1}");
    }
    // Eleven bytes with no line break at the end: six of "add 2 " and five of the started record.
    // The append's warning below gives the same 11.
    appendRaw(path, "add 2 {\"a\":");
    IndexJournal second(path.string());
    {
        zv::test::LogCapture log;
        const auto entries = second.read();
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].file, QByteArray("{\"a\":1}"));
        EXPECT_TRUE(log.contains("incomplete last journal line", spdlog::level::warn));
    }
    zv::test::LogCapture log;
    // read left the 11 bytes in the file; the append removes them. Otherwise its line would join
    // the fragment as "add 2 {"a":add 3 {"a":3}" and the new record would be lost.
    second.append(Seconds(3.0), "{\"a\":3}");
    EXPECT_TRUE(log.contains("Dropped 11 bytes of an incomplete line", spdlog::level::warn));
    EXPECT_EQ(contentOf(path), "add 1 {\"a\":1}\nadd 3 {\"a\":3}\n");
    EXPECT_EQ(second.size(), contentOf(path).size());

    // A file that is nothing but a cut line starts over empty.
    const fs::path cut = dir.path() / "cut.journal";
    appendRaw(cut, "add 1");
    IndexJournal third(cut.string());
    third.append(Seconds(4.0), "{}");
    EXPECT_EQ(contentOf(cut), "add 4 {}\n");
}

TEST(IndexJournal, MalformedLinesAreLeftOutAndTheOthersKept)
{
    const struct
    {
        const char* label;
        const char* line;
    } cases[] = {
        {"empty line", ""},
        {"other verb", "put 1 {}"},
        {"no record", "add 1"},
        {"empty record", "add 1 "},
        {"no time", "add  {}"},
        {"time with junk", "add 1x {}"},
        {"negative time", "add -1 {}"},
        {"infinite time", "add inf {}"},
        {"not a number", "add nan {}"},
        {"overflowing time", "add 1e999 {}"},
        {"upper case verb", "ADD 1 {}"},
    };
    // Each bad line stands between two good ones, so an entry lost or merged with its neighbour
    // changes the count or the values. In "add 1x {}" the whole time field must be a number, not
    // just its start, and 1e999 is beyond the largest double, about 1.8e308.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zv::test::LogCapture log;
        const auto entries = IndexJournal::parse(QByteArray("add 1 {\"a\":1}\n") + c.line + "\nadd 2.5 {\"b\":2}\n");
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(entries[0].time.count(), 1.0);
        EXPECT_EQ(entries[1].time.count(), 2.5);
        EXPECT_EQ(entries[1].file, QByteArray("{\"b\":2}"));
        EXPECT_TRUE(log.contains("Left out 1 malformed journal lines", spdlog::level::warn));
    }
    EXPECT_TRUE(IndexJournal::parse(QByteArray()).empty());
    EXPECT_TRUE(IndexJournal::parse(QByteArray("\n\n", 2)).empty());
}

TEST(IndexJournal, RecordsThatWouldBreakTheLineAreRefused)
{
    zv::test::TemporaryDir dir;
    IndexJournal journal((dir.path() / "index.journal").string());
    zv::test::LogCapture log;
    // An empty record would make the line "add 1 ", which parse leaves out, and a line break would
    // spread the record over two lines.
    for (const QByteArray& record : {QByteArray(), QByteArray("{\"a\":\n1}")}) {
        EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { journal.append(Seconds(1.0), record); }),
                  "A journal line must hold a record of one line");
    }
    // The refusal comes before the file is made.
    EXPECT_FALSE(fs::exists(dir.path() / "index.journal"));
}

TEST(IndexJournal, AJournalThatCannotBeWrittenFailsTheAppend)
{
    zv::test::TemporaryDir dir;
    // A folder stands where the journal should be: root cannot open it for writing either.
    fs::create_directories(dir.path() / "index.journal");
    IndexJournal journal((dir.path() / "index.journal").string());
    zv::test::LogCapture log;
    const std::string message = zv::test::messageOf<zv::RuntimeError>([&] { journal.append(Seconds(1.0), "{}"); });
    // rfind from position 0 can match at the start alone, so this tests a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(message.rfind("Could not open the journal ", 0), 0U) << message;
    EXPECT_TRUE(log.contains("Could not open the journal", spdlog::level::err));
}

} // namespace
