/*
 * Checks how configurations are written to disk, backed up, read back and refused, mostly by
 * comparing the raw bytes on disk with the text configToXml() gives. The fixture makes
 * configurations that differ in serial and revision, and clears a serial's file and backup before
 * a test uses them. Writes that fail or get killed run in child processes, so that limits and
 * signals stay out of the test process, which then inspects what is left on disk. The last tests
 * drive the file provider, which answers through signals where the plain functions throw.
 */
#include <devices/testing/ConfigurationFixture.h>

#include "devices/ConfigurationXml.h"
#include "devices/impls/ConfigurationFileProvider.h"
#include "devices/impls/LocalConfigurationFile.h"

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using zv::Configuration;

// A file that can't be opened reads as an empty string, because the stream iterator is at its end
// from the start.
std::string readAll(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Goes around configToDisk(), so a test can plant content under a name of its choice. The
// temporary stream is closed at the end of its statement, so the text can be read once this
// returns.
void writeAll(const boost::filesystem::path& path, const std::string& text)
{
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

// The full test record's text with another format number; it parses like the original.
std::string withFormat(const std::string& format)
{
    // The replaced piece, format="11", is 11 characters long: seven for format=, two quotes and
    // two digits. If the text stopped containing it, find() would give npos and replace() would
    // throw std::out_of_range.
    std::string text = zv::configToXml(zv::test::fullConfiguration());
    text.replace(text.find("format=\"11\""), 11, "format=\"" + format + "\"");
    return text;
}

// Each test works on serial numbers of its own in the process's isolated user folder.
class LocalConfigurationFile : public zv::test::ConfigurationFixture
{
protected:
    // Tests call this again with the same arguments to get the expected value, which relies on
    // fullConfiguration() giving the same content each time.
    Configuration configurationOf(const std::string& serial, int revision) const
    {
        Configuration configuration = zv::test::fullConfiguration();
        configuration.serial = serial;
        configuration.configVersion = revision;
        return configuration;
    }

    // Removing a file that isn't there is no error, so this works on a first run as well as after
    // leftovers.
    boost::filesystem::path fresh(const std::string& serial) const
    {
        const boost::filesystem::path path = zv::getConfigPath(serial);
        boost::filesystem::remove(path);
        boost::filesystem::remove(path.string() + ".backup");
        return path;
    }
};

TEST_F(LocalConfigurationFile, WrittenFileIsTheXmlTextAndReadsBackEqual)
{
    const boost::filesystem::path path = fresh("LC-round-trip");
    const Configuration written = configurationOf("LC-round-trip", 4);
    zv::configToDisk(written, {});
    EXPECT_EQ(readAll(path), zv::configToXml(written));
    EXPECT_FALSE(boost::filesystem::exists(path.string() + ".backup")) << "no previous file, no backup";
    zv::test::expectSameConfiguration(zv::configFromDisk("LC-round-trip"), written);
}

TEST_F(LocalConfigurationFile, ThreeWritesKeepOneBackupOfTheSecond)
{
    const boost::filesystem::path path = fresh("LC-backup");
    // Revision 1 finds nothing to back up, revision 2 turns 1 into the backup, and revision 3
    // replaces that backup with 2.
    for (int revision : {1, 2, 3})
        zv::configToDisk(configurationOf("LC-backup", revision), {});
    EXPECT_EQ(readAll(path), zv::configToXml(configurationOf("LC-backup", 3)));
    EXPECT_EQ(readAll(path.string() + ".backup"), zv::configToXml(configurationOf("LC-backup", 2)));
    // rfind(..., 0) == 0 is a prefix test, so the count takes in the file, its backup and anything
    // else whose name merely extends the file's, such as a leftover ending in .new.
    int entries = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(path.parent_path()))
        entries += entry.path().filename().string().rfind("config_LC-backup.xml", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entries, 2) << "the file and one backup, nothing left over";
}

TEST_F(LocalConfigurationFile, ExplicitPathIsWrittenAsGiven)
{
    // The file name has no serial in it, so the file is read back by path; an empty path, as in
    // the other tests, makes the serial choose the file.
    const boost::filesystem::path path = boost::filesystem::path(m_dir.path()) / "chosen.xml";
    zv::configToDisk(configurationOf("LC-explicit", 1), path);
    zv::test::expectSameConfiguration(zv::configFromPath(path), configurationOf("LC-explicit", 1));
}

TEST_F(LocalConfigurationFile, OtherFormatsAreRejected)
{
    // Only the format number differs from a text that is accepted, so nothing else can cause the
    // refusal.
    for (const std::string format : {"7", "10"}) {
        SCOPED_TRACE(format);
        const std::string text = withFormat(format);
        const std::string path = (m_dir / ("format" + format + ".xml")).string();
        writeAll(path, text);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::configFromPath(path); },
                                                      "Format not matching expected one");
    }
}

TEST_F(LocalConfigurationFile, SerialMustMatchExactly)
{
    // Both spellings are cleared because they name one file where the file system ignores case.
    // The planted file is then found under the requested name, and only the serial inside it
    // differs.
    fresh("LC-case");
    const boost::filesystem::path path = fresh("lc-CASE");
    writeAll(path, zv::configToXml(configurationOf("LC-case", 1)));
    zv::test::expectLoggedThrow<zv::RuntimeError>([] { zv::configFromDisk("lc-CASE"); },
                                                  "Serial not matching expected one");
}

TEST_F(LocalConfigurationFile, MissingFileQuotesThePath)
{
    const boost::filesystem::path path = fresh("LC-missing");
    zv::test::expectLoggedThrow<zv::RuntimeError>([] { zv::configFromDisk("LC-missing"); },
                                                  "Local configuration file not found (\"" + path.string() + "\")");
}

TEST_F(LocalConfigurationFile, UnsafeSerialsNeverReachThePath)
{
    // A readable file where "../x" would lead, to show that it is not even looked at.
    const boost::filesystem::path escaped = zv::getConfigPath("ok").parent_path() / "config_../x.xml";
    // The cases cover path separators, dots, a space, the empty string, bytes outside ASCII and a
    // length of 65, one more than the longest serial accepted below.
    for (const std::string& serial :
         std::vector<std::string>{"../x", "", "a.b", "a/b", "a b", std::string(65, 'a'), "s\xC3\xA9rie"}) {
        // The log capture starts anew for each serial, so a warning about an earlier one can't
        // satisfy the check.
        SCOPED_TRACE(serial);
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test::messageOf<zv::RuntimeError>([&] { zv::configFromDisk(serial); }),
                  "Invalid serial number for a configuration file");
        EXPECT_EQ(zv::test::messageOf<zv::RuntimeError>([&] { zv::configToDisk(configurationOf(serial, 1), {}); }),
                  "Invalid serial number for a configuration file");
        EXPECT_TRUE(log.contains("Invalid serial number for a configuration file", spdlog::level::warn));
    }
    EXPECT_FALSE(boost::filesystem::exists(escaped));
    EXPECT_FALSE(boost::filesystem::exists(zv::getConfigPath("ok").parent_path().parent_path() / "x.xml"));
    EXPECT_TRUE(zv::isValidConfigSerial(std::string(64, 'a')));
    EXPECT_TRUE(zv::isValidConfigSerial("QB-00_zz-99"));
}

TEST_F(LocalConfigurationFile, WriteFailingHalfWayKeepsFileAndBackup)
{
    const boost::filesystem::path path = fresh("LC-size-limit");
    // Two writes are needed for both a file and a backup to exist before the failing one.
    zv::configToDisk(configurationOf("LC-size-limit", 1), {});
    zv::configToDisk(configurationOf("LC-size-limit", 2), {});
    const std::string previous = readAll(path);
    const std::string backup = readAll(path.string() + ".backup");
    const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
        // The new text is far larger than the limit: the write stops part of the way.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
        // process. The hard limit is lowered too and an ordinary process can't raise it again,
        // hence the child.
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            zv::configToDisk(configurationOf("LC-size-limit", 3), {});
        } catch (const zv::RuntimeError&) {
            return 0;
        }
        return 1;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << "the failed write is reported";
    // Guards the premise: were the text to fit into 1024 bytes, the write would not fail at all.
    EXPECT_GT(zv::configToXml(configurationOf("LC-size-limit", 3)).size(), 1024u);
    EXPECT_EQ(readAll(path), previous);
    EXPECT_EQ(readAll(path.string() + ".backup"), backup);
    EXPECT_FALSE(boost::filesystem::exists(path.string() + ".new"));
    zv::test::expectSameConfiguration(zv::configFromDisk("LC-size-limit"), configurationOf("LC-size-limit", 2));
}

/// The whole content of the file at path as the system has it now; std::nullopt when there is no
/// file. Plain system calls: the watcher below shares the process with forks.
std::optional<std::string> contentNow(const boost::filesystem::path& path)
{
    // Close-on-exec keeps the descriptor from leaking into a program started by another fork.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char block[4096];
    // A read may return less than a block, so the loop runs until end of file or an error. The
    // descriptor stays on the file that was opened even if another is renamed over the path
    // meanwhile, so one call never mixes two files.
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0)
            break;
        content.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// A writer killed at any moment, while another process keeps reading the configuration's path,
// never leaves that path without a whole configuration: the previous or the next one, and a whole
// backup beside it. The writer starts no thread and is stopped by an alarm whose default action
// ends it wherever its writes have got to. The reader is a process of its own, forked before the
// writers: a writer forked while a reading thread of this process allocates could inherit the
// allocator's lock taken (the sanitizers' allocator is not safe across a fork) and never end.
TEST_F(LocalConfigurationFile, AKilledWriterNeverLeavesThePathWithoutAWholeConfiguration)
{
    const std::string serial = "LC-killed";
    const boost::filesystem::path path = fresh(serial);
    const std::vector<std::string> texts{zv::configToXml(configurationOf(serial, 1)),
                                         zv::configToXml(configurationOf(serial, 2))};
    // Both revisions are written before the watcher starts, so a missing file or backup can't be
    // blamed on the start-up.
    zv::configToDisk(configurationOf(serial, 1), {});
    zv::configToDisk(configurationOf(serial, 2), {});
    // Only an exact match counts: a missing, cut-off or mixed text is not whole.
    const auto whole = [&texts](const std::optional<std::string>& content) {
        return content && std::find(texts.begin(), texts.end(), *content) != texts.end();
    };

    // Reads until its input ends, then tells its counts.
    zv::test::PeerProcess watcher([&] {
        long reads = 0;
        long broken = 0;
        for (;;) {
            // A zero timeout makes this a mere look at the input; closing the other end makes
            // poll() report it and ends the loop.
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, 0) > 0)
                break;
            if (!whole(contentNow(path)))
                ++broken;
            ++reads;
        }
        std::printf("reads %ld broken %ld\n", reads, broken);
        std::fflush(stdout);
        return 0;
    });
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
            std::signal(SIGALRM, SIG_DFL);
            for (int i = 0;; ++i) {
                // The alarm is set after ten writes, so it goes off in the midst of steady
                // writing. It fires once, after 1000 microseconds in round 0 and 4500 in round 5,
                // to hit different points of a write.
                if (i == 10) {
                    const itimerval once{{0, 0}, {0, 1000 + 700 * round}};
                    setitimer(ITIMER_REAL, &once, nullptr);
                }
                // Revisions alternate 1, 2, 1, 2, so the file and its backup may only ever hold
                // one of the two known texts.
                zv::configToDisk(configurationOf(serial, 1 + i % 2), {});
            }
            return 0;
        });
        // The loop has no normal end, so a child that exited by itself means that a write threw.
        ASSERT_FALSE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.signal, SIGALRM);
        EXPECT_TRUE(whole(contentNow(path)));
        EXPECT_TRUE(whole(contentNow(path.string() + ".backup")));
    }
    // The input has to be closed before waiting, as the watcher reads on until then.
    watcher.closeInput();
    const zv::test::ChildOutcome watched = watcher.wait();
    ASSERT_TRUE(watched.exited && watched.exitCode == 0) << watched.output;
    long reads = 0;
    long broken = -1;
    ASSERT_EQ(std::sscanf(watched.output.c_str(), "reads %ld broken %ld", &reads, &broken), 2) << watched.output;
    // Without a single read, zero broken ones would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(broken, 0) << "of " << reads << " reads while the writer ran";
    // The writes go on from whatever a killed writer left.
    zv::configToDisk(configurationOf(serial, 3), {});
    EXPECT_EQ(*contentNow(path), zv::configToXml(configurationOf(serial, 3)));
    // Revision 3 isn't among the known texts, so the backup must be a whole one from before this
    // last write.
    EXPECT_TRUE(whole(contentNow(path.string() + ".backup")));
}

TEST_F(LocalConfigurationFile, FileProviderDeliversItsFileForAnySerial)
{
    const boost::filesystem::path path = boost::filesystem::path(m_dir.path()) / "given.xml";
    writeAll(path, zv::configToXml(configurationOf("LC-given", 7)));
    zv::ConfigurationFileProvider provider(path);
    int found = 0;
    int notFound = 0;
    // Connections without a receiver object run the lambda directly in the emitting thread, so the
    // counters are up to date as soon as an emitting call returns.
    QObject::connect(&provider, &ConfigurationProvider::configurationFound, [&](const Configuration& configuration) {
        ++found;
        EXPECT_EQ(configuration.serial, "LC-given");
        EXPECT_EQ(configuration.configVersion, 7);
    });
    QObject::connect(&provider, &ConfigurationProvider::configurationNotFound, [&] { ++notFound; });
    // The requested serial differs from the one in the file, yet the file's configuration is
    // delivered: two requests, two finds.
    provider.configurationRequested("SOMETHING-ELSE");
    provider.configurationRequested("LC-given");
    EXPECT_EQ(found, 2);
    EXPECT_EQ(notFound, 0);
}

TEST_F(LocalConfigurationFile, FileProviderAnswersNotFoundForAnUnusableFile)
{
    const boost::filesystem::path missing = boost::filesystem::path(m_dir.path()) / "missing.xml";
    const std::string text = withFormat("10");
    const boost::filesystem::path oldFormat = boost::filesystem::path(m_dir.path()) / "old.xml";
    writeAll(oldFormat, text);
    for (const auto& [path, reason] : {std::pair{missing, std::string("Local configuration file not found")},
                                       std::pair{oldFormat, std::string("Format not matching expected one")}}) {
        SCOPED_TRACE(path.string());
        zv::ConfigurationFileProvider provider(path);
        QString answered;
        int found = 0;
        QObject::connect(&provider, &ConfigurationProvider::configurationFound, [&] { ++found; });
        QObject::connect(&provider, &ConfigurationProvider::configurationNotFound,
                         [&](const QString& serial) { answered = serial; });
        zv::test::LogCapture log;
        // The reasons that make configFromPath() throw end up in the error log here, and the
        // signal carries the requested serial.
        EXPECT_NO_THROW(provider.configurationRequested("QB-1"));
        EXPECT_EQ(answered, "QB-1");
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(log.contains(reason, spdlog::level::err));
    }
}

} // namespace
