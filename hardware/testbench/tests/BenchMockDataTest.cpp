/*
 * Runs the mock data generator as a child process and reads its files back through the loaders of
 * test_data. The first test goes from generated folder to parsed command line to loaders, in that
 * order; the second starts the generator without a folder and expects exit code 2 and the usage
 * line.
 */
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/TestData.h>
#include <zvtools/ZVToolsArguments.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace zv::devices::bench {
namespace {

TEST(BenchMockData, TheGeneratedMockDataLoadsAsTheCamerasTestData)
{
    // The test data is read once per process: a fresh one reads the files made here.
    if (!test::inFreshProcess())
        return;
    test::TemporaryDir folder;
    const auto mock = folder.path() / "mock";
    const auto outcome = test::runProgram({ZV_MAKE_MOCKDATA, mock.string()},
                                          {{"ZV_FFTW_PLANNER", "estimate"}, {"ZV_FFTW_WISDOM", "off"}});
    // Fatal, with the child's output as its message: everything below needs the generated files.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    // 30 holograms of 1024 x 1024 pixels at one byte each: 31,457,280 bytes, so a missing or
    // truncated hologram shows here.
    EXPECT_EQ(std::filesystem::file_size(mock / "holos_flipped.raw"), 30u * 1024 * 1024);
    EXPECT_FALSE(std::filesystem::exists(mock / "holos_flipped.raw.part"));

    CommandLineParser parser;
    registerZVToolsArguments(parser);
    // The loaders below are given no path, so the folder has to be parsed in before the first of
    // them runs.
    ASSERT_TRUE(parser.parse(QStringList{"app", "--mock_data", QString::fromStdString(mock.string())}));
    const auto holograms = test_data::getHolograms(30);
    EXPECT_EQ(test_data::holostackSize(), 30u);
    ASSERT_EQ(holograms.size(), 30u);
    EXPECT_EQ(holograms.front().height(), 1024);
    // Each hologram is its own angle of the turn.
    EXPECT_NE(std::memcmp(holograms[0].data(), holograms[15].data(), 1024 * 1024), 0);
    const auto whiteLight = test_data::getWhiteLight();
    EXPECT_EQ(whiteLight.width(), 1024);
    const auto autofocus = test_data::getAutofocus();
    EXPECT_EQ(autofocus.width(), 1936);
    EXPECT_EQ(autofocus.height(), 1216);
    for (const char* channel : {"DAPI", "GFP", "OFP", "RFP"}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(test_data::getFluo(channel).width(), 512);
    }
}

TEST(BenchMockData, TheGeneratorNeedsItsFolder)
{
    const auto outcome = test::runProgram({ZV_MAKE_MOCKDATA});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.output.find("usage: zv_make_mockdata <folder>"), std::string::npos);
}

} // namespace
} // namespace zv::devices::bench
