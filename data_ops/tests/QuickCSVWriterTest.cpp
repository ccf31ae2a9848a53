/*
 * Checks the CSV writer by the exact bytes it leaves on disk, and the duration formatter by a
 * table of cases. Rows are built from chained calls ended by endLine, and close comes before the
 * file is read back. Two tests cover failure: a path that cannot be opened, and a file that may
 * not grow any further.
 */
#include "data_ops/QuickCSVWriter.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/resource.h>

#include <string>

namespace zv::data_ops {
namespace {

class QuickCSVWriterTest : public ::testing::Test
{
protected:
    boost::filesystem::path file(const std::string& name) const
    {
        return boost::filesystem::path(m_folder.path().string()) / name;
    }

    zv::test::TemporaryDir m_folder;
};

TEST_F(QuickCSVWriterTest, RowsAreWrittenByteForByte)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        QuickCSVWriter writer(file("table.csv"));
        writer.writeText("Well").writeText("Cycle").writeText("Time").endLine();
        writer.writeText("a\"b").writeText("").writeText("c").endLine();
        writer.writeNumber(3).writeNumber(nan).writeNumber(2.5).writeNumber(1.0 / 3.0).endLine();
        // The integer is too large for 32 bits and must still come out digit for digit.
        writer.writeText(formatDuration(65.9)).writeNumber(std::int64_t(123456789012)).endLine();
        writer.close();
    }
    // Text is quoted with its inner quotes doubled, empty text and NaN both leave an empty field,
    // and each row ends in CR LF.
    EXPECT_EQ(zv::test::readFile(file("table.csv").string()), "\"Well\",\"Cycle\",\"Time\"\r\n"
                                                              "\"a\"\"b\",,\"c\"\r\n"
                                                              "3,,2.5,0.333333\r\n"
                                                              "\"00:01:05\",123456789012\r\n");
    // Python's csv module reads the same table.
    const auto outcome = zv::test::runProgram(
        {ZV_PYTHON, "-c",
         "import csv,sys\nwith open(sys.argv[1], newline='') as f:\n    rows = list(csv.reader(f))\nprint(rows)",
         file("table.csv").string()});
    EXPECT_EQ(outcome.output,
              "[['Well', 'Cycle', 'Time'], ['a\"b', '', 'c'], ['3', '', '2.5', '0.333333'], ['00:01:05', "
              "'123456789012']]\n");
}

TEST(FormatDuration, HoursMinutesSecondsOfTheWholeSeconds)
{
    // Fractions are cut, not rounded, so 59.999 stays at 59 seconds. Hours run on past 99 instead
    // of wrapping: 360000 s is 100 h.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "00:00:00"}, {65.9, "00:01:05"}, {3600, "01:00:00"}, {360000, "100:00:00"}, {59.999, "00:00:59"}};
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(formatDuration(seconds), text);
    }
}

TEST_F(QuickCSVWriterTest, AFileThatCannotBeOpenedIsReported)
{
    // The & of the file name is expected twice in the message.
    const boost::filesystem::path path = file("no such folder") / "a&b.csv";
    const std::string folder = m_folder.path().string();
    zv::test::expectLoggedThrow<RuntimeError>([&] { QuickCSVWriter writer(path); },
                                              "Could not open file: \"" + folder + "/no such folder/a&&b.csv\"");
}

// A full disk: the file-size limit of a child process stops the writes, and close says so.
TEST_F(QuickCSVWriterTest, AWriteBeyondTheFileSizeLimitMakesCloseThrow)
{
    const boost::filesystem::path path = file("limited.csv");
    // The size limit and the signal setting hold for a whole process, so a child takes them. Exit
    // code 10 means the limit could not be set, 11 that close did not throw, 12 that the message
    // was wrong.
    const auto outcome = zv::test::runInChildProcess([&] {
        // By default SIGXFSZ ends the process; when ignored, the write fails with an error
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        QuickCSVWriter writer(path);
        // A row takes at least 24 bytes, so 1000 rows go far beyond the 1024-byte limit.
        for (int row = 0; row < 1000; ++row)
            writer.writeText("some text in a row").writeNumber(row).endLine();
        try {
            writer.close();
        } catch (const RuntimeError& error) {
            return std::string(error.what()) == "Could not write file: \"" + path.string() + "\"" ? 0 : 12;
        }
        return 11;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
} // namespace zv::data_ops
