/*
 * Tests the dump writer and the identifier generator directly, with no crash and no handler. Each
 * dump test fills a CrashInfo by hand; two of them pass it through writeAndRead and compare the
 * resulting text, and the last one looks only at the result of a write that must fail.
 */
#include "CrashTestSupport.h"
#include "DumpFile.h"

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

namespace zv::test {
namespace {

using namespace zv::crashguard;

TEST(DumpFile, IdentifiersAreFreshLowerCaseVersionFourGuids)
{
    // The fixed 4 is the version of a random GUID, and the 8, 9, a or b that opens the fourth
    // group is its variant.
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        char id[DUMP_ID_LENGTH + 1];
        makeDumpId(id);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so any repeated identifier would make it smaller than the number of
    // rounds.
    EXPECT_EQ(seen.size(), 1000u);
}

// Returns the file's text whatever the writer reported; its verdict goes to ok. A mapsFd of -1
// stands for no module map.
std::string writeAndRead(const TemporaryDir& dir, const CrashInfo& info, int mapsFd, bool* ok)
{
    const auto path = dir / "test.dmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    *ok = writeDumpFile(fd, info, mapsFd);
    close(fd);
    return readFile(path);
}

TEST(DumpFile, RecordsTheCrashInFixedSections)
{
    TemporaryDir dir;
    ucontext_t context;
    getcontext(&context);
    void* frames[16];
    CrashInfo info;
    info.signal = SIGBUS;
    info.code = 2;
    info.address = reinterpret_cast<const void*>(0xdeadbeefULL);
    info.context = &context;
    info.thread = 4242;
    info.frames = frames;
    info.frameCount = backtrace(frames, 16);
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    char skipped[64];
    // Moves the descriptor's offset away from 0, so that a writer which fails to rewind would lose
    // the start of the map.
    ASSERT_GT(read(maps, skipped, sizeof skipped), 0); // the map is read from its start regardless

    bool ok = false;
    const std::string text = writeAndRead(dir, info, maps, &ok);
    close(maps);
    EXPECT_TRUE(ok);

    // The text stops before the time's value, which differs from run to run.
    const std::string head = "crash dump, format 1\ntime: ";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 200);
    EXPECT_TRUE(std::regex_search(text, std::regex("\nprocess: " + std::to_string(getpid())
                                                   + "\nthread: 4242\nreason: signal\nsignal: SIGBUS \\(7\\)\n"
                                                     "code: 2\naddress: 0x00000000deadbeef\nregisters:\n")))
        << text.substr(0, 400);
#if defined(__x86_64__)
    // Frame lines start with "#", which the character class leaves out, so they do not count as
    // registers.
    EXPECT_EQ(countMatches(text, "\n  [a-z0-9]+ 0x[0-9a-f]{16}"), 23);
#endif
    for (int i = 0; i < info.frameCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(text.find("\n  #" + std::to_string(i) + " 0x"), std::string::npos);
    }
    const auto modules = text.find("\nmodule map:\n");
    ASSERT_NE(modules, std::string::npos);
    // The map can change between the dump and this read, so only its beginning is compared. With
    // 12-digit addresses, 40 characters cover the range, the permissions and the offset of the
    // first mapping.
    const std::string firstMapping = readFile("/proc/self/maps").substr(0, 40);
    // The heading with its two newlines is 13 characters long, so the first mapping must follow it
    // directly.
    EXPECT_EQ(text.compare(modules + 13, firstMapping.size(), firstMapping), 0);
    EXPECT_EQ(text.substr(text.size() - 13), "\nend of dump\n");
}

TEST(DumpFile, WithoutContextOrModuleMapSaysSo)
{
    TemporaryDir dir;
    CrashInfo info;
    info.signal = SIGABRT;
    info.reason = "std::terminate";
    bool ok = false;
    const std::string text = writeAndRead(dir, info, -1, &ok);
    EXPECT_TRUE(ok);
    // Code and address are not set above, so their zeros are the defaults of CrashInfo. The
    // sections keep their headings even when they have nothing to show.
    EXPECT_NE(text.find("\nreason: std::terminate\nsignal: SIGABRT (6)\ncode: 0\naddress: 0x0000000000000000\n"
                        "registers:\n  none\nbacktrace:\nsymbols:\nmodule map:\n  unavailable\nend of dump\n"),
              std::string::npos)
        << text;
}

TEST(DumpFile, FailedWriteIsReported)
{
    TemporaryDir dir;
    const auto path = dir.writeFile("readonly.dmp", "");
    // A descriptor opened for reading makes each write fail with EBADF, whatever user runs the
    // test.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    CrashInfo info;
    EXPECT_FALSE(writeDumpFile(fd, info, -1));
    close(fd);
}

} // namespace
} // namespace zv::test
