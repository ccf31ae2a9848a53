#include "WriterTestSupport.h"

#include "ExportProcess_p.h"

#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::export_core {
namespace {

using test::contentOptions;
using test::filesBelow;
using test::WriterEngine;
using zv::test::readFile;
using zv::test::TemporaryDir;

constexpr rlim_t FIRST_MEGABYTE = 1 << 20;

extern "C" void killAtTheLimit(int)
{
    ::raise(SIGKILL);
}

/// In this process from now on, the first write of a file past its first megabyte kills it: the
/// kernel signals a write beyond the file-size limit, and the handler turns that into SIGKILL.
/// Logging is off, so that the written file is the only one that can grow.
void dieAfterTheFirstMegabyte()
{
    zv::logger::setLevelForAllLoggers(spdlog::level::off);
    struct sigaction action = {};
    action.sa_handler = killAtTheLimit;
    ::sigaction(SIGXFSZ, &action, nullptr);
    const rlimit limit{FIRST_MEGABYTE, FIRST_MEGABYTE};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

/// Four megabytes of data that compress badly, also as a PNG.
std::vector<std::uint32_t> noise(std::size_t count)
{
    std::vector<std::uint32_t> words(count);
    std::uint32_t state = 12345;
    for (std::uint32_t& word : words) {
        state = state * 1664525u + 1013904223u;
        word = state;
    }
    return words;
}

TEST(KilledWriter, LeavesNothingUnderTheNameOrTheEarlierFileWhole)
{
    const struct
    {
        const char* what;
        FormatOptions::Choice choice;
        ExportedContent content;
    } formats[] = {
        {"raw stack", FormatOptions::Choice::Raw, {ContentType::RI, FluoChannel::INVALID}},
        {"float TIFF stack", FormatOptions::Choice::TiffFloat, {ContentType::RI, FluoChannel::INVALID}},
        {"colour PNG", FormatOptions::Choice::PNG, {ContentType::FluoMix, FluoChannel::INVALID}},
    };
    const std::vector<std::uint32_t> data = noise(4 * 512 * 512);
    for (const auto& format : formats) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(format.what) + (earlier ? ", over an earlier file" : ""));
            const TemporaryDir folder;
            const std::string earlierContent = "the export of yesterday\n";
            if (earlier)
                folder.writeFile("export.out", earlierContent);
            const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
                WriterEngine writer(
                    contentOptions(folder.path(), format.content, format.choice, true, -1, 2, "export.out"), 4);
                dieAfterTheFirstMegabyte();
                if (format.choice == FormatOptions::Choice::PNG)
                    writer.engine().writeImage<std::uint32_t>(data.data(), 0, 1024, 1024);
                else
                    writer.engine().writeVolume<float>(reinterpret_cast<const float*>(data.data()), 0, 4, 512, 512);
                return 0;
            });
            EXPECT_FALSE(outcome.exited) << "the writer ended with " << outcome.exitCode << ": " << outcome.output;
            EXPECT_EQ(outcome.signal, SIGKILL) << outcome.output;
            if (earlier) {
                EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"export.out"});
                EXPECT_EQ(readFile(folder.path() / "export.out"), earlierContent);
            } else {
                EXPECT_TRUE(filesBelow(folder.path()).empty());
            }
        }
    }
}

// With the limit's signal ignored, the write past the first megabyte comes up short: the file is
// refused with its path, as any file that cannot be stored, whether its bytes were built first
// (raw) or written straight into the file (TIFF).
TEST(KilledWriter, AShortWriteIsReportedWithThePathAndKeepsTheEarlierFile)
{
    const struct
    {
        const char* what;
        FormatOptions::Choice choice;
    } formats[] = {{"raw stack", FormatOptions::Choice::Raw}, {"float TIFF stack", FormatOptions::Choice::TiffFloat}};
    const std::vector<std::uint32_t> data = noise(4 * 512 * 512);
    for (const auto& format : formats) {
        SCOPED_TRACE(format.what);
        const TemporaryDir folder;
        const std::string earlierContent = "the export of yesterday\n";
        folder.writeFile("export.out", earlierContent);
        const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
            WriterEngine writer(contentOptions(folder.path(), {ContentType::RI, FluoChannel::INVALID}, format.choice,
                                               true, -1, 2, "export.out"),
                                4);
            dieAfterTheFirstMegabyte();
            ::signal(SIGXFSZ, SIG_IGN);
            try {
                writer.engine().writeVolume<float>(reinterpret_cast<const float*>(data.data()), 0, 4, 512, 512);
                return 10;
            } catch (const std::runtime_error& error) {
                return error.what() == "Could not open file: " + writer.announced().back().string() ? 0 : 11;
            } catch (...) {
                return 12;
            }
        });
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"export.out"});
        EXPECT_EQ(readFile(folder.path() / "export.out"), earlierContent);
    }
}

} // namespace
} // namespace zv::export_core
