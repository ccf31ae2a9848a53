/*
 * Checks that replacing a file is all or nothing: the target holds either its whole old content or
 * its whole new content. Three ways of writing are driven in turn: `replaceFile` with a string or
 * a writer callback, `FileReplacement` fed in chunks, and `FileWrittenByName`, whose temporary
 * path is filled from outside. The last two put content in place only at `commit`, while
 * `keepAside` moves a file to a free name. Each test starts from one `settings.xml` and compares
 * content, permissions and folder listing afterwards. Cases that kill the writer or limit file
 * sizes run in a child process, and the parent inspects what is left on disk.
 */
#include <foundation/AtomicFile.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;

// Compared as a whole, so that a truncated or partly overwritten file shows just as a replaced one
// does.
const std::string OLD_CONTENT = "old content, whole\n";

// The functions under test take boost paths, the tests use std::filesystem. On POSIX the native
// string is plain bytes, so the name crosses over without any conversion.
boost::filesystem::path boostPath(const fs::path& path)
{
    return boost::filesystem::path(path.native());
}

// Lists hidden names too, so a forgotten temporary file shows up in the comparison. The iterator
// gives no particular order, hence the sort before comparing with a fixed list.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeAt(const fs::path& path, const std::string& content)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it:
    // the content can be read back on the very next line. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << content;
}

fs::perms permissionsOf(const fs::path& path)
{
    // Follows links: for a link this gives the rights of the file it points to.
    return fs::status(path).permissions();
}

// Writes half of a large content, then runs what the case asks for in the middle of the write.
void writeHalfThen(std::ostream& stream, const std::function<void()>& midway)
{
    // 16 blocks of 64 KiB make 1 MiB before the interruption and 2 MiB in all. That is far above
    // the 100 KiB file-size limit some cases set, which the second block already crosses.
    const std::string block(64 * 1024, 'n');
    for (int i = 0; i < 16; ++i)
        stream << block;
    // Asks the stream to pass on what it still buffers, so that the interruption does not come
    // while the first half is merely waiting in memory.
    stream.flush();
    midway();
    for (int i = 0; i < 16; ++i)
        stream << block;
}

// GoogleTest builds a new fixture object for each test, so the folder and the old file are never
// shared between tests.
class AtomicFileTest : public ::testing::Test
{
protected:
    // The old file is readable by its owner and group only, so that a replacement that does not
    // carry the rights over shows.
    void SetUp() override
    {
        m_file = m_dir.writeFile("settings.xml", OLD_CONTENT);
        // Sets exactly 0640, whatever the umask gave the file when it was created.
        fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    // Holds only while `settings.xml` is the sole entry of the folder. Tests that add entries of
    // their own, or expect a leftover, compare the content and the listing themselves.
    void expectOldFileUntouched() const
    {
        EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
        EXPECT_EQ(permissionsOf(m_file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"settings.xml"});
    }

    test::TemporaryDir m_dir;
    fs::path m_file;
};

TEST_F(AtomicFileTest, ReplacesTheContentAndKeepsThePermissions)
{
    const FileReplaceResult result = replaceFile(boostPath(m_file), "new");
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.step, FileReplaceStep::Done);
    EXPECT_EQ(test::readFile(m_file), "new");
    EXPECT_EQ(permissionsOf(m_file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"settings.xml"});
}

TEST_F(AtomicFileTest, ANewFileGetsThePermissionsOfAPlainCreation)
{
    // The umask belongs to the whole process, so it is fixed for this one call and put back before
    // the first assertion, which could leave the test early.
    const mode_t mask = ::umask(022);
    const FileReplaceResult result =
        replaceFile(boostPath(m_dir / "fresh.json"), [](std::ostream& stream) { stream << "{}"; });
    ::umask(mask);
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(test::readFile(m_dir / "fresh.json"), "{}");
    // A plain creation asks for 0666; without the bits of 022 that leaves 0644.
    EXPECT_EQ(permissionsOf(m_dir / "fresh.json"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AtomicFileTest, ALinkStaysALinkToTheReplacedFile)
{
    fs::create_symlink(m_file, m_dir / "link.xml");
    ASSERT_TRUE(replaceFile(boostPath(m_dir / "link.xml"), "through the link").ok());
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.xml"));
    // Read through the target's own name, not the link's: this shows that the content went to the
    // file behind the link.
    EXPECT_EQ(test::readFile(m_file), "through the link");
}

// In a folder that other users may change, whatever they planted at the name is replaced, never
// followed or written to: a link (dangling or not) or a pipe.
TEST_F(AtomicFileTest, ReplacingTheEntryFollowsNoLinkAndWritesNoPipe)
{
    fs::create_symlink(m_file, m_dir / "link.xml");
    fs::create_symlink(m_dir / "missing.xml", m_dir / "dangling.xml");
    // Opening a pipe for writing normally blocks until a reader comes. There is none here, so a
    // replacement that opened the pipe would hang instead of failing an expectation.
    ASSERT_EQ(::mkfifo((m_dir / "pipe.xml").c_str(), 0666), 0);
    const std::string before = test::readFile(m_file);
    for (const char* name : {"link.xml", "dangling.xml", "pipe.xml"}) {
        SCOPED_TRACE(name);
        const auto result = replaceFile(boostPath(m_dir / name), "new", TargetLinks::Replace);
        ASSERT_TRUE(result.ok()) << result.reason;
        // `symlink_status` looks at the entry itself. With `status`, a link still pointing to a
        // regular file would pass as well.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dir / name)));
        EXPECT_EQ(test::readFile(m_dir / name), "new");
    }
    // `link.xml` pointed to this file, so a followed link would have changed it. In the same way,
    // following `dangling.xml` would have created `missing.xml`.
    EXPECT_EQ(test::readFile(m_file), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "missing.xml")));
}

// Formats such as TIFF go back to complete what they wrote earlier: the stream seeks within what is
// written and past its end, and reads back at its position, pending bytes included.
TEST_F(AtomicFileTest, TheStreamSeeksAndReadsBackWhatHasBeenWritten)
{
    const std::string block(100 * 1024, 'b'); // more than the stream buffers
    std::streampos end = -1;
    // Filled with a character that is never written, so that bytes which were not read cannot pass
    // for the expected ones.
    std::string readBack(6, '?');
    const FileReplaceResult result = replaceFile(boostPath(m_file), [&](std::ostream& stream) {
        stream << "head" << block;
        // 4 bytes of "head" and 102400 of the block: the position is 102404.
        end = stream.tellp();
        // Goes back over bytes 2 and 3, turning "head" into "heAD" without touching the block
        // behind it.
        stream.seekp(2);
        stream << "AD";
        std::streambuf& buffer = *stream.rdbuf();
        // An ostream has no reading functions, so the buffer is used directly. Reading 5 bytes
        // from position 1 gives "eADbb": the tail of the patched head, including the "AD" written
        // just before, then two bytes of the block.
        buffer.pubseekpos(1, std::ios::in | std::ios::out);
        // `sgetn` returns how many bytes it got; cutting the string to that count makes a short
        // read show in the comparison.
        readBack.resize(static_cast<std::size_t>(buffer.sgetn(readBack.data(), 5)));
        // The end is still 102404 despite the earlier seeks. Three bytes further on, "tail" starts
        // at 102407, and the gap must read as three zero bytes.
        stream.seekp(0, std::ios::end);
        stream.seekp(3, std::ios::cur);
        stream << "tail";
    });
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(end, std::streampos(4 + static_cast<std::streamoff>(block.size())));
    EXPECT_EQ(readBack, "eADbb");
    EXPECT_EQ(test::readFile(m_file), "heAD" + block + std::string(3, '\0') + "tail");
    EXPECT_EQ(permissionsOf(m_file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A device has no positions.
    std::streampos devicePosition = 0;
    ASSERT_TRUE(replaceFile("/dev/null", [&](std::ostream& stream) {
                    stream << "x";
                    devicePosition = stream.tellp();
                }).ok());
    EXPECT_EQ(devicePosition, std::streampos(-1));
}

// Renaming over a device would replace the device node itself.
TEST_F(AtomicFileTest, ADeviceIsWrittenInPlace)
{
    ASSERT_TRUE(replaceFile("/dev/null", "nothing").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // On Linux, each write to `/dev/full` fails with ENOSPC. The failure must carry the system's
    // own text for that error, and the device node must still be there afterwards.
    const FileReplaceResult full = replaceFile("/dev/full", "no room");
    EXPECT_EQ(full.step, FileReplaceStep::Write);
    EXPECT_EQ(full.reason, std::generic_category().message(ENOSPC));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile)
{
    struct Case
    {
        std::string name;
        fs::path target;
        FileContentWriter write;
        FileReplaceStep step;
    };
    // Each case stops at another step. Without its folder the target cannot be opened. A writer
    // can report failure through the stream state alone, with no system error behind it, and a
    // reason is still expected. A file cannot be renamed over a folder, so that case fails only
    // once the content has been written.
    const std::vector<Case> cases = {
        {"missing folder", m_dir / "no" / "settings.xml", [](std::ostream& s) { s << "x"; }, FileReplaceStep::Open},
        {"stream failure set by the writer", m_file, [](std::ostream& s) { s.setstate(std::ios::failbit); },
         FileReplaceStep::Write},
        {"folder in the way", m_dir / "taken", [](std::ostream& s) { s << "x"; }, FileReplaceStep::Rename},
    };
    // Made before the loop, so `taken` belongs to the expected listing of every case, not only of
    // the one that targets it.
    fs::create_directory(m_dir / "taken");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileReplaceResult result = replaceFile(boostPath(c.target), c.write);
        EXPECT_EQ(result.step, c.step);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
        EXPECT_EQ(entries(m_dir.path()), (std::vector<std::string>{"settings.xml", "taken"}));
    }
}

TEST_F(AtomicFileTest, AWriterThatThrowsLeavesTheOldFileAndPassesTheExceptionOn)
{
    // Thrown after 1 MiB has gone into the stream, so there is unfinished content to discard. The
    // exception itself must come out of `replaceFile`, not be turned into a result.
    EXPECT_THROW(
        (void)replaceFile(boostPath(m_file),
                          [](std::ostream& stream) { writeHalfThen(stream, [] { throw std::logic_error("stop"); }); }),
        std::logic_error);
    expectOldFileUntouched();
}

// A writer killed half-way, by SIGKILL or by the signal of an exceeded file-size limit, leaves the
// old file as it was and nothing else.
TEST_F(AtomicFileTest, AKilledWriterLeavesTheOldFileWhole)
{
    // SIGKILL cannot be caught, so no destructor or handler in the child gets to clean up. For the
    // folder to hold only `settings.xml` afterwards, the unfinished content must not have had a
    // name there when the signal came.
    const test::ChildOutcome byKill = test::runInChildProcess([this] {
        (void)replaceFile(boostPath(m_file),
                          [](std::ostream& stream) { writeHalfThen(stream, [] { std::raise(SIGKILL); }); });
        return 0;
    });
    EXPECT_EQ(byKill.signal, SIGKILL) << byKill.output;
    expectOldFileUntouched();

    const test::ChildOutcome byLimit = test::runInChildProcess([this] {
        // Soft and hard limit are both 102400 bytes: the first 64 KiB block fits, the second would
        // reach 131072. Writing past the limit raises SIGXFSZ, which ends the process by default.
        // The limit covers a whole process, so it is set in the child.
        const rlimit limit{100 * 1024, 100 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        (void)replaceFile(boostPath(m_file), [](std::ostream& stream) { writeHalfThen(stream, [] {}); });
        return 0;
    });
    EXPECT_EQ(byLimit.signal, SIGXFSZ) << byLimit.output;
    expectOldFileUntouched();
}

// The file-size limit holds for root as well: the write comes up short and is reported.
TEST_F(AtomicFileTest, AShortWriteIsReportedAndLeavesTheOldFileWhole)
{
    const test::ChildOutcome outcome = test::runInChildProcess([this] {
        // With the signal ignored, the write beyond the limit fails with EFBIG instead of ending
        // the process, so the error can be reported. The child answers through its exit code: 10,
        // 11 and 12 each name the check that failed, and 0 means that all held.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100 * 1024, 100 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        const FileReplaceResult result =
            replaceFile(boostPath(m_file), [](std::ostream& stream) { writeHalfThen(stream, [] {}); });
        if (result.step != FileReplaceStep::Write)
            return 11;
        return result.reason == std::generic_category().message(EFBIG) ? 0 : 12;
    });
    // The exit code means something only if the child ended by itself, so this is asserted before
    // the code is compared.
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    expectOldFileUntouched();
}

TEST_F(AtomicFileTest, AStreamedReplacementPutsItsChunksInPlaceOnlyAtTheCommit)
{
    FileReplacement replacement(boostPath(m_file));
    ASSERT_TRUE(replacement.ok()) << replacement.status().reason;
    const std::string block(100 * 1024, 'c');
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(replacement.write(block));
        // Until the commit, the old file is what readers see.
        EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
    }
    ASSERT_TRUE(replacement.write("end\n"));
    const FileReplaceResult result = replacement.commit();
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(test::readFile(m_file), block + block + block + "end\n");
    EXPECT_EQ(permissionsOf(m_file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"settings.xml"});
    // A second commit has nothing left to put in place.
    EXPECT_FALSE(replacement.commit().ok());
    EXPECT_FALSE(replacement.write("more"));
}

TEST_F(AtomicFileTest, AStreamedReplacementThatStartsOverKeepsOnlyItsLastAttempt)
{
    FileReplacement replacement(boostPath(m_file));
    // Much longer than the 15 bytes of the second attempt: if `restart` only moved back to the
    // start without dropping the content, the rest of the first attempt would show behind the new
    // text.
    ASSERT_TRUE(replacement.write(std::string(200 * 1024, 'x')));
    ASSERT_TRUE(replacement.restart());
    ASSERT_TRUE(replacement.write("second attempt\n"));
    ASSERT_TRUE(replacement.commit().ok());
    EXPECT_EQ(test::readFile(m_file), "second attempt\n");
}

TEST_F(AtomicFileTest, ACancelledOrDroppedStreamedReplacementLeavesTheOldFile)
{
    {
        FileReplacement replacement(boostPath(m_file));
        ASSERT_TRUE(replacement.write(std::string(200 * 1024, 'x')));
        // The clean-up is due at the cancel itself, not at destruction: the folder is checked
        // while the object is still alive.
        replacement.cancel();
        expectOldFileUntouched();
        EXPECT_FALSE(replacement.commit().ok());
    }
    expectOldFileUntouched();
    {
        // Neither committed nor cancelled: leaving the scope must be enough to discard the 200
        // KiB.
        FileReplacement replacement(boostPath(m_file));
        ASSERT_TRUE(replacement.write(std::string(200 * 1024, 'x')));
    }
    expectOldFileUntouched();
    // Nothing to open: the failure is there from the start, and nothing is written.
    FileReplacement missing(boostPath(m_dir / "no" / "settings.xml"));
    EXPECT_EQ(missing.status().step, FileReplaceStep::Open);
    EXPECT_FALSE(missing.write("x"));
    // The commit repeats the step that failed first, so a caller may skip checking each write and
    // still learn the cause at the end.
    EXPECT_EQ(missing.commit().step, FileReplaceStep::Open);
    EXPECT_FALSE(fs::exists(m_dir / "no"));
}

// A write that fails part of the way (the file-size limit, which holds for root as well) ends
// the replacement: the later chunks and the commit report it and the old file stays whole.
TEST_F(AtomicFileTest, AFailedStreamedWriteIsReportedByTheCommitAndLeavesTheOldFileWhole)
{
    const test::ChildOutcome outcome = test::runInChildProcess([this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100 * 1024, 100 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        FileReplacement replacement(boostPath(m_file));
        const std::string block(64 * 1024, 'n');
        bool failed = false;
        // Four blocks make 256 KiB against a limit of 100 KiB. The loop accepts the failure at any
        // of them, since buffering may delay it, but by the fourth it must have shown.
        for (int i = 0; i < 4 && !failed; ++i)
            failed = !replacement.write(block);
        // Once a write has failed, even a single byte must be refused; otherwise a later chunk
        // could land behind a gap and the result look complete.
        if (!failed || replacement.write("x"))
            return 11;
        const FileReplaceResult result = replacement.commit();
        if (result.step != FileReplaceStep::Write)
            return 12;
        return result.reason == std::generic_category().message(EFBIG) ? 0 : 13;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    expectOldFileUntouched();
}

// A file another library writes by name: written beside the target, in place only at the commit.
TEST_F(AtomicFileTest, AFileWrittenByNameTakesTheTargetOnlyAtTheCommit)
{
    FileWrittenByName file(boostPath(m_file));
    // The temporary file has to share the target's folder, because a rename puts a file in place
    // in one step only within one file system.
    const fs::path temporary = file.temporaryPath().native();
    EXPECT_EQ(temporary.parent_path(), m_dir.path());
    // Writers that choose the format by the extension find the target's.
    EXPECT_EQ(temporary.extension(), ".xml");
    writeAt(temporary, "new content\n");
    EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(test::readFile(m_file), "new content\n");
    // The temporary file became the target by moving, so no second name is left behind.
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"settings.xml"});
    EXPECT_FALSE(file.commit().ok());
    EXPECT_EQ(test::readFile(m_file), "new content\n");
}

TEST_F(AtomicFileTest, AFileWrittenByNameThatIsNotCommittedLeavesTheOldFileAndNoTemporaryFile)
{
    {
        FileWrittenByName dropped(boostPath(m_file));
        writeAt(dropped.temporaryPath().native(), "half");
    }
    expectOldFileUntouched();
    FileWrittenByName cancelled(boostPath(m_file));
    writeAt(cancelled.temporaryPath().native(), "half");
    cancelled.cancel();
    expectOldFileUntouched();
    // A writer that wrote nothing after all leaves nothing to remove.
    {
        const FileWrittenByName unused(boostPath(m_file));
    }
    expectOldFileUntouched();
}

TEST_F(AtomicFileTest, AFailedCommitOfAFileWrittenByNameIsReportedAndLeavesTheOldFile)
{
    struct Case
    {
        std::string name;
        fs::path target;
        // Whether anything is written to the temporary path before the commit.
        bool written;
        FileReplaceStep step;
    };
    fs::create_directory(m_dir / "taken");
    // With nothing written there is no file to put in place, which counts as a failure of the
    // write. With a folder as target the content is there, and only the final rename is refused.
    const std::vector<Case> cases = {
        {"nothing written", m_file, false, FileReplaceStep::Write},
        {"folder in the way", m_dir / "taken", true, FileReplaceStep::Rename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope destroys the object before the folder is listed, so the temporary
            // file must be gone by then at the latest.
            FileWrittenByName file(boostPath(c.target));
            if (c.written)
                writeAt(file.temporaryPath().native(), "new content\n");
            const FileReplaceResult result = file.commit();
            EXPECT_EQ(result.step, c.step);
            EXPECT_FALSE(result.reason.empty());
        }
        EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
        EXPECT_EQ(entries(m_dir.path()), (std::vector<std::string>{"settings.xml", "taken"}));
    }
}

// Killed half-way through the write, the writer leaves the old file whole beside its hidden
// temporary file.
TEST_F(AtomicFileTest, AWriterKilledBeforeTheCommitOfAFileWrittenByNameLeavesTheOldFileWhole)
{
    const test::ChildOutcome outcome = test::runInChildProcess([this] {
        FileWrittenByName file(boostPath(m_file));
        // Opened by name, as another library would do it. The stream must be closed before the
        // commit, or its last buffered bytes might not be in the file yet; here the kill comes
        // before either.
        std::ofstream stream(file.temporaryPath().native(), std::ios::binary);
        writeHalfThen(stream, [] { std::raise(SIGKILL); });
        stream.close();
        return file.commit().ok() ? 0 : 1;
    });
    EXPECT_EQ(outcome.signal, SIGKILL) << outcome.output;
    EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);
    // Unlike the killed `replaceFile`, a file written by name needs a visible entry in the folder,
    // and nobody is left to remove it. So two entries are expected here.
    const std::vector<std::string> left = entries(m_dir.path());
    ASSERT_EQ(left.size(), 2U);
    // '.' sorts before 's', so the hidden temporary file comes first in the sorted listing.
    EXPECT_EQ(left[0].front(), '.');
    EXPECT_EQ(left[1], "settings.xml");
}

TEST_F(AtomicFileTest, AFileKeptAsideTakesTheFirstFreeNameAndReplacesNothing)
{
    writeAt(m_dir.path() / "settings.xml.bad", "older");
    writeAt(m_dir.path() / "settings.xml.bad.1", "older still");

    // The names are tried in order: `settings.xml.bad` and `settings.xml.bad.1` are taken, so the
    // file goes to `settings.xml.bad.2`.
    const KeptAside kept = keepAside(boostPath(m_file), ".bad");
    ASSERT_TRUE(kept.ok()) << kept.reason;
    EXPECT_EQ(kept.path.string(), m_file.string() + ".bad.2");
    EXPECT_EQ(test::readFile(m_file.string() + ".bad.2"), OLD_CONTENT);
    EXPECT_EQ(test::readFile(m_file.string() + ".bad"), "older");
    EXPECT_EQ(test::readFile(m_file.string() + ".bad.1"), "older still");
    EXPECT_FALSE(fs::exists(m_file));
}

TEST_F(AtomicFileTest, AFileKeptAsideUnderNamesOfItsOwn)
{
    writeAt(m_dir.path() / "settings_1.xml", "taken");
    // The callback builds a name from the number of the attempt. Counting starts at 1: from 0, the
    // free `settings_0.xml` would have been chosen. As 1 is taken, the file goes to
    // `settings_2.xml`.
    const KeptAside kept = keepAside(
        boostPath(m_file), [&](int n) { return boostPath(m_dir.path() / ("settings_" + std::to_string(n) + ".xml")); });
    ASSERT_TRUE(kept.ok()) << kept.reason;
    EXPECT_EQ(kept.path.filename().string(), "settings_2.xml");
    EXPECT_EQ(test::readFile(m_dir.path() / "settings_2.xml"), OLD_CONTENT);
    EXPECT_EQ(test::readFile(m_dir.path() / "settings_1.xml"), "taken");
}

TEST_F(AtomicFileTest, KeepingAsideMovesALinkItselfAndLeavesNothingAndFoldersAlone)
{
    const fs::path link = m_dir.path() / "link.json";
    fs::create_symlink(m_file, link);
    const KeptAside moved = keepAside(boostPath(link), ".bad");
    ASSERT_TRUE(moved.ok()) << moved.reason;
    EXPECT_TRUE(fs::is_symlink(m_dir.path() / "link.json.bad"));
    EXPECT_EQ(test::readFile(m_file), OLD_CONTENT);

    // Neither a missing file nor a folder is an error: the result is ok with an empty path. A
    // caller that needs to know whether something was moved has to look at the path, not only at
    // `ok()`.
    for (const fs::path& path : {m_dir.path() / "missing.json", m_dir.path()}) {
        SCOPED_TRACE(path.string());
        const KeptAside kept = keepAside(boostPath(path), ".bad");
        EXPECT_TRUE(kept.ok()) << kept.reason;
        EXPECT_TRUE(kept.path.empty());
    }
    EXPECT_TRUE(fs::is_directory(m_dir.path()));
}

TEST_F(AtomicFileTest, AFileThatCannotBeMovedAsideSaysWhy)
{
    // The callback ignores the number and gives the same impossible name each time. The missing
    // folder must therefore end the search with ENOENT; taken for a name in use, it would only
    // lead to the same name again.
    const KeptAside kept =
        keepAside(boostPath(m_file), [&](int) { return boostPath(m_dir.path() / "no-such-folder" / "settings.xml"); });
    EXPECT_FALSE(kept.ok());
    EXPECT_EQ(kept.reason, std::generic_category().message(ENOENT));
    EXPECT_TRUE(kept.path.empty());
    expectOldFileUntouched();
}

} // namespace
} // namespace zv
