/*
 * Drives the stored microscope list through its public calls and then checks the outcome from
 * outside: the text of the JSON file, the files beside it and the log. The fixture gives a test
 * its own temporary folder with one database object on it, while some tests add a second object,
 * more threads or a child process on the same file. Content that does not parse is expected to
 * move aside under a ".bad" name, and a failed or interrupted write to leave the earlier list
 * readable. List order matters throughout, so whole vectors are compared where possible.
 */
#include "devices/utils/MorvaneDatabase.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/PathUtils.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace zv::networking {

// Argument-dependent lookup has to find this and PrintTo from inside gtest and std::vector, so
// both stand in this namespace and not beside the tests. An entry differing only in lastUsed
// counts as different.
bool operator==(const MicroscopeInfo& a, const MicroscopeInfo& b)
{
    return a.serialNumber == b.serialNumber && a.model == b.model && a.lastUsed == b.lastUsed;
}

// gtest calls this overload by name when an expectation fails, also for the elements of a vector.
void PrintTo(const MicroscopeInfo& info, std::ostream* out)
{
    *out << "{" << info.serialNumber << ", " << info.model << ", " << info.lastUsed << "}";
}

} // namespace zv::networking

namespace zv::devices {

using networking::MicroscopeInfo;

namespace {

// Binary mode keeps line endings as stored, so the text compares byte for byte. A file that cannot
// be opened gives an empty string, since the iterators of a failed stream are at the end from the
// start.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Makes a new serializer on each call, so two databases built from one path have only the file in
// common.
std::shared_ptr<ZvDatabaseSerializer> serializerFor(const std::filesystem::path& path)
{
    return std::make_shared<ZvDatabaseSerializer>(QString::fromStdString(path.string()));
}

class MorvaneDatabaseTest : public ::testing::Test
{
protected:
    // Declaration order counts: the path is built from the folder and the database from the path.
    // Destruction runs backwards, so the database is gone before the folder.
    test::TemporaryDir m_dir;
    // The "config" folder does not exist at the start; the first update has to create it.
    const std::filesystem::path m_file = m_dir / "config" / "microscopes.json";
    MorvaneDatabase m_database{serializerFor(m_file)};
};

const MicroscopeInfo A{"ZV-A1", "ZVK1", "2026-01-02T10:00:00"};
const MicroscopeInfo B{"ZV-B2", "ZVK2", "2026-02-03T11:30:00"};
const MicroscopeInfo C{"ZV-C3", "ZVK4", "2026-03-04T12:45:00"};

// Reading must have no side effect on a fresh installation, not even creating the parent folder.
TEST_F(MorvaneDatabaseTest, WithoutAFileTheListIsEmptyAndNothingIsWritten)
{
    EXPECT_TRUE(m_database.getMicroscopesInfo().empty());
    EXPECT_FALSE(std::filesystem::exists(m_file));
    EXPECT_FALSE(std::filesystem::exists(m_file.parent_path()));
}

TEST_F(MorvaneDatabaseTest, WritesTheGoldenTextWithKeysInAlphabeticalOrder)
{
    m_database.setMicroscopeInfo(A);
    m_database.setMicroscopeInfo(B);
    // Pins indentation, key order and the final newline, while the entries themselves stay in the
    // order in which they were set.
    EXPECT_EQ(readAll(m_file), R"({
    "format": "1.0.0.0",
    "microscopes": [
        {
            "lastUsed": "2026-01-02T10:00:00",
            "model": "ZVK1",
            "serialNumber": "ZV-A1"
        },
        {
            "lastUsed": "2026-02-03T11:30:00",
            "model": "ZVK2",
            "serialNumber": "ZV-B2"
        }
    ]
}
)");
    // An independent reader sees the same list.
    const char* script = "import json, sys\n"
                         "d = json.load(open(sys.argv[1]))\n"
                         "print(d['format'])\n"
                         "for m in d['microscopes']: print(m['serialNumber'], m['model'], m['lastUsed'])\n";
    const test::ChildOutcome outcome = test::runProgram({"/usr/bin/python3", "-c", script, m_file.string()});
    // Stops here on failure, because the output of an interpreter that did not run the script to
    // its end says nothing about the list.
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    EXPECT_EQ(outcome.output, "1.0.0.0\nZV-A1 ZVK1 2026-01-02T10:00:00\nZV-B2 ZVK2 2026-02-03T11:30:00\n");
}

// The serial number is the key: the new B keeps index 1 between A and C and does not move to the
// end, whereas an unknown serial is appended.
TEST_F(MorvaneDatabaseTest, UpdatingAKnownSerialReplacesItInPlace)
{
    for (const MicroscopeInfo& info : {A, B, C})
        m_database.setMicroscopeInfo(info);
    const MicroscopeInfo newerB{"ZV-B2", "ZVK6", "2026-05-06T08:00:00"};
    m_database.setMicroscopeInfo(newerB);
    EXPECT_EQ(m_database.getMicroscopesInfo(), (std::vector<MicroscopeInfo>{A, newerB, C}));

    // Serial numbers compare exactly: another case is another microscope.
    const MicroscopeInfo lowerB{"zv-b2", "ZVK2", "2026-05-07T08:00:00"};
    m_database.setMicroscopeInfo(lowerB);
    EXPECT_EQ(m_database.getMicroscopesInfo(), (std::vector<MicroscopeInfo>{A, newerB, C, lowerB}));
}

TEST_F(MorvaneDatabaseTest, AnUpdateReplacesOnlyTheFirstOfTwoEntriesWithOneSerial)
{
    m_dir.writeFile("config/microscopes.json", R"({"format": "1.0.0.0", "microscopes": [
        {"serialNumber": "ZV-A1", "model": "first", "lastUsed": "t1"},
        {"serialNumber": "ZV-B2", "model": "other", "lastUsed": "t2"},
        {"serialNumber": "ZV-A1", "model": "second", "lastUsed": "t3"}]})");
    // The search ends at the first match: A takes index 0, and index 2 with the same serial keeps
    // "second" and "t3". An update does not merge duplicates already in the file.
    m_database.setMicroscopeInfo(A);
    EXPECT_EQ(m_database.getMicroscopesInfo(),
              (std::vector<MicroscopeInfo>{A, {"ZV-B2", "other", "t2"}, {"ZV-A1", "second", "t3"}}));
}

// One row: a text to put in the file and the list a read must make of it.
struct OddFile
{
    const char* name;
    const char* text;
    std::vector<MicroscopeInfo> read;
};

// Files that parse but do not hold the expected shape read as far as they can; the next update
// writes the list read plus the new entry, dropping everything else.
TEST_F(MorvaneDatabaseTest, ParsableFilesOfAnotherShapeReadAsFarAsTheyCan)
{
    // An array element that is no object still takes a place, as an entry of empty strings, so [1,
    // "ZV-X", null] reads as three entries. A member that is missing or not text, such as the
    // number 5, becomes an empty string without losing the rest of its entry.
    const std::vector<OddFile> cases{
        {"no list", R"({"format": "1.0.0.0"})", {}},
        {"list not an array", R"({"microscopes": {"serialNumber": "ZV-X"}})", {}},
        {"document an array", R"([{"serialNumber": "ZV-X"}])", {}},
        {"elements not objects", R"({"microscopes": [1, "ZV-X", null]})", {{}, {}, {}}},
        {"members missing or not text", R"({"microscopes": [{"serialNumber": 5, "lastUsed": "t"}]})", {{"", "", "t"}}},
        {"other keys",
         R"({"owner": "lab", "microscopes": [{"serialNumber": "ZV-X", "model": "m", "lastUsed": "t",
           "note": "dropped"}]})",
         {{"ZV-X", "m", "t"}}},
    };
    for (const OddFile& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites what the previous row left behind, so the rows do not depend on each other.
        m_dir.writeFile("config/microscopes.json", c.text);
        EXPECT_EQ(m_database.getMicroscopesInfo(), c.read);
        m_database.setMicroscopeInfo(A);
        std::vector<MicroscopeInfo> expected = c.read;
        // No row holds A's serial, so the update appends: three empty entries become four, and an
        // empty list becomes just A.
        expected.push_back(A);
        EXPECT_EQ(m_database.getMicroscopesInfo(), expected);
        const std::string written = readAll(m_file);
        EXPECT_EQ(written.find("owner"), std::string::npos);
        EXPECT_EQ(written.find("note"), std::string::npos);
        // Only text that does not parse is moved aside; valid JSON of a strange shape stays under
        // its own name.
        EXPECT_FALSE(std::filesystem::exists(m_file.string() + ".bad"));
    }
}

TEST_F(MorvaneDatabaseTest, AMalformedFileIsKeptAsBadAndReadAsEmpty)
{
    // Cut off inside the list, before the closing brackets, as a half-written file would be.
    const std::string malformed = R"({"format": "1.0.0.0", "microscopes": [{"serialNumber": "ZV-A1")";
    m_dir.writeFile("config/microscopes.json", malformed);
    test::LogCapture log;

    // This read does the moving: afterwards the text is found under the ".bad" name and the
    // original name is free.
    EXPECT_TRUE(m_database.getMicroscopesInfo().empty());
    EXPECT_EQ(readAll(m_file.string() + ".bad"), malformed);
    EXPECT_FALSE(std::filesystem::exists(m_file));
    EXPECT_TRUE(log.contains("is not valid JSON", spdlog::level::warn));
    EXPECT_TRUE(log.contains("microscopes.json.bad", spdlog::level::warn));

    // The next update starts a new file holding B alone and leaves the kept copy untouched.
    m_database.setMicroscopeInfo(B);
    EXPECT_EQ(m_database.getMicroscopesInfo(), std::vector<MicroscopeInfo>{B});
    EXPECT_EQ(readAll(m_file.string() + ".bad"), malformed);
}

TEST_F(MorvaneDatabaseTest, AnOlderBadFileIsNotReplacedByTheNextOne)
{
    m_dir.writeFile("config/microscopes.json.bad", "an older bad file");
    const std::string malformed = R"({"microscopes": [)";
    m_dir.writeFile("config/microscopes.json", malformed);
    test::LogCapture log;

    EXPECT_TRUE(m_database.getMicroscopesInfo().empty());
    // The first free name is taken: ".bad" is in use, so this text goes to ".bad.1" and the
    // following one to ".bad.2". Earlier copies are not overwritten.
    EXPECT_EQ(readAll(m_file.string() + ".bad"), "an older bad file");
    EXPECT_EQ(readAll(m_file.string() + ".bad.1"), malformed);
    EXPECT_TRUE(log.contains("microscopes.json.bad.1", spdlog::level::warn));

    // An empty file does not parse either and is kept the same way.
    m_dir.writeFile("config/microscopes.json", "");
    EXPECT_TRUE(m_database.getMicroscopesInfo().empty());
    EXPECT_EQ(readAll(m_file.string() + ".bad.1"), malformed);
    EXPECT_EQ(readAll(m_file.string() + ".bad.2"), "");
}

TEST_F(MorvaneDatabaseTest, AFailedWriteIsLoggedAndLeavesTheFileAsItWas)
{
    m_database.setMicroscopeInfo(A);
    const std::string before = readAll(m_file);
    // A folder in place of the file: root cannot write it either.
    const std::filesystem::path blocked = m_dir / "blocked" / "microscopes.json";
    // Creates a folder that itself bears the name "microscopes.json", so the path exists but
    // cannot be replaced by a file.
    std::filesystem::create_directories(blocked);
    MorvaneDatabase database(serializerFor(blocked));
    test::LogCapture log;
    // The failure must end in a log line and not in an exception, which would fail the test here.
    database.setMicroscopeInfo(B);
    EXPECT_TRUE(log.contains("Could not write", spdlog::level::warn));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(readAll(m_file), before);
}

TEST(MorvaneDatabase, TheDefaultFileIsInTheUserConfigFolder)
{
    const std::filesystem::path file = (getUserQuorDirPath() / "config" / "microscopes.json").string();
    // Starts without a file, so that the list read back can be compared with A alone.
    std::filesystem::remove(file);
    {
        MorvaneDatabase database;
        database.setMicroscopeInfo(A);
        // A second default object has no memory of the first, so finding A there shows that both
        // use the same file.
        EXPECT_EQ(MorvaneDatabase().getMicroscopesInfo(), std::vector<MicroscopeInfo>{A});
    }
    EXPECT_NE(readAll(file).find("\"ZV-A1\""), std::string::npos);
    std::filesystem::remove(file);
}

TEST(MorvaneDatabase, ANullSerializerIsRefused)
{
    test::expectLoggedThrow<LogicError>([] { MorvaneDatabase database(nullptr); },
                                        "The microscope database needs a serializer");
}

TEST_F(MorvaneDatabaseTest, UpdatesFromSeveralThreadsOfOneObjectAreAllKept)
{
    // Four threads with ten updates each use 40 different serials, from "ZV-0-0" to "ZV-3-9". An
    // update rewrites the whole list, so two that overlapped without exclusion would lose an entry
    // and the count would fall below 40.
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                m_database.setMicroscopeInfo({"ZV-" + std::to_string(t) + "-" + std::to_string(i), "m", "t"});
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_database.getMicroscopesInfo().size(), std::size_t(THREADS * PER_THREAD));
}

// The local server reads through its own object while the microscope writes: every read sees a
// whole list, never a half-written file.
TEST_F(MorvaneDatabaseTest, AReaderOnAnotherObjectAlwaysSeesAWholeList)
{
    constexpr int UPDATES = 60;
    // Written before the thread starts, so even the first read finds a list with A at its front
    // and a size of at least 1.
    m_database.setMicroscopeInfo(A);
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        // The 2000-character model makes the file grow to more than 120,000 bytes, which gives a
        // read more chance to meet a write in progress.
        for (int i = 0; i < UPDATES; ++i)
            m_database.setMicroscopeInfo({"ZV-" + std::to_string(i), std::string(2000, 'm'), "t"});
        done = true;
    });
    const MorvaneDatabase reader(serializerFor(m_file));
    std::size_t last = 1;
    int reads = 0;
    test::LogCapture log;
    // The second condition forces one read even when the writer has finished before the loop
    // begins.
    while (!done || reads == 0) {
        const std::vector<MicroscopeInfo> list = reader.getMicroscopesInfo();
        // Different serials only add entries, so a list shorter than the one before would mean
        // that an older or incomplete file was read.
        ASSERT_GE(list.size(), last) << "after " << reads << " reads";
        ASSERT_EQ(list.front(), A);
        last = list.size();
        ++reads;
    }
    writer.join();
    // The 60 updates plus A, counted after the join so that the last write is included.
    EXPECT_EQ(reader.getMicroscopesInfo().size(), std::size_t(UPDATES + 1));
    EXPECT_FALSE(log.contains("is not valid JSON"));
    EXPECT_FALSE(std::filesystem::exists(m_file.string() + ".bad"));
}

// A write cut short (here by the file size limit) leaves the previous list whole and says so.
TEST_F(MorvaneDatabaseTest, AWriteCutShortLeavesThePreviousList)
{
    for (const MicroscopeInfo& info : {A, B, C})
        m_database.setMicroscopeInfo(info);
    const std::string before = readAll(m_file);
    const std::filesystem::path file = m_file;
    // The limit applies to a whole process, so it is set in a child and the test process keeps its
    // own.
    const test::ChildOutcome outcome = test::runInChildProcess([file] {
        // By default this signal ends the process at the limit; ignored, it lets the write fail
        // with an error that the database can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1024 bytes as both soft and hard limit: the new entry alone carries 8000 characters and
        // cannot fit.
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        test::LogCapture log;
        MorvaneDatabase(serializerFor(file)).setMicroscopeInfo({"ZV-BIG", std::string(8000, 'm'), "t"});
        // The result reaches the parent as an exit code, 0 when the warning was logged.
        return log.contains("Could not write", spdlog::level::warn) ? 0 : 1;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << "the failed write is logged";
    EXPECT_EQ(readAll(m_file), before);
    EXPECT_EQ(m_database.getMicroscopesInfo(), (std::vector<MicroscopeInfo>{A, B, C}));
    EXPECT_FALSE(std::filesystem::exists(m_file.string() + ".bad"));
}

// A writer killed at any moment leaves the previous or the next list, never a broken file. The
// child starts no thread (a forked copy of this threaded process must not): an alarm whose
// default action ends the process stops it wherever its updates have got to.
TEST_F(MorvaneDatabaseTest, AKilledWriterLeavesAWholeList)
{
    m_database.setMicroscopeInfo(A);
    const std::filesystem::path file = m_file;
    const test::ChildOutcome outcome = test::runInChildProcess([file] {
        MorvaneDatabase database(serializerFor(file));
        // A handler or ignored state inherited from the parent would keep the alarm from ending
        // the process.
        std::signal(SIGALRM, SIG_DFL);
        for (int i = 0;; ++i) {
            // Updates 0 to 19 complete before the timer is armed, which fixes the shortest list
            // the parent may find.
            if (i == 20) {
                // Fires once after 3000 microseconds, as the zero interval means no repeat.
                const itimerval once{{0, 0}, {0, 3000}};
                setitimer(ITIMER_REAL, &once, nullptr);
            }
            database.setMicroscopeInfo({"ZV-" + std::to_string(i), std::string(4000, 'm'), "t"});
        }
        // Never reached, since the loop has no exit; it gives the lambda its int return type.
        return 0;
    });
    ASSERT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGALRM);
    test::LogCapture log;
    const std::vector<MicroscopeInfo> list = m_database.getMicroscopesInfo();
    // A and the 20 updates made before the alarm was armed; how many more got through depends on
    // timing.
    EXPECT_GE(list.size(), 21u);
    EXPECT_EQ(list.front(), A);
    // A holds index 0, so index 1 must be "ZV-0" and so on: a gap would mean that an update was
    // lost before the kill.
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_EQ(list[i].serialNumber, "ZV-" + std::to_string(i - 1));
    EXPECT_FALSE(log.contains("is not valid JSON"));
}

} // namespace

} // namespace zv::devices
