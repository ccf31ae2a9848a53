#include <foundation/LockingProcesses.h>

#include "HelperProcess.h"

#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zv::test::HelperProcess;

const std::string HELPER_NAME = "foundation_test_helper";

class LockingProcessesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_level = zv::logger::getLogger("Foundation")->level();
        zv::logger::getLogger("Foundation")->set_level(spdlog::level::trace);
        m_file = m_dir.writeFile("acquisition.xvol", "frames");
    }
    void TearDown() override { zv::logger::getLogger("Foundation")->set_level(m_level); }

    boost::filesystem::path file() const { return m_file.string(); }

    zv::test::TemporaryDir m_dir;
    std::filesystem::path m_file;
    spdlog::level::level_enum m_level = spdlog::level::debug;
};

TEST_F(LockingProcessesTest, FileThatNobodyHoldsGivesAnEmptyList)
{
    zv::test::LogCapture capture;
    EXPECT_TRUE(zv::lock::processesLockingFile(file()).empty());
    EXPECT_TRUE(capture.contains("0 processes hold", spdlog::level::trace));
}

TEST_F(LockingProcessesTest, HelperHoldingTheFileIsNamed)
{
    HelperProcess holder({"hold", m_file.string()});
    ASSERT_EQ(holder.readLine(), "ready");

    zv::test::LogCapture capture;
    EXPECT_EQ(zv::lock::processesLockingFile(file()), std::vector<std::string>{HELPER_NAME});
    EXPECT_TRUE(capture.contains("0.strAppName = " + HELPER_NAME, spdlog::level::trace));
    EXPECT_TRUE(capture.contains("0.Process.dwProcessId = " + std::to_string(holder.pid()), spdlog::level::trace));

    // Once the helper lets go, nobody holds the file any more.
    holder.closeInput();
    ASSERT_FALSE(holder.wait(std::chrono::seconds(10)).timedOut);
    EXPECT_TRUE(zv::lock::processesLockingFile(file()).empty());
}

TEST_F(LockingProcessesTest, EveryHoldingProcessIsListedEvenBeyondTen)
{
    std::vector<std::unique_ptr<HelperProcess>> holders;
    for (int i = 0; i < 12; ++i) {
        holders.push_back(std::make_unique<HelperProcess>(std::vector<std::string>{"hold", m_file.string()}));
        ASSERT_EQ(holders.back()->readLine(), "ready") << i;
    }
    EXPECT_EQ(zv::lock::processesLockingFile(file()), std::vector<std::string>(12, HELPER_NAME));
}

TEST_F(LockingProcessesTest, MissingFileThrowsWithoutScanning)
{
    zv::test::LogCapture capture;
    try {
        zv::lock::processesLockingFile(m_dir.path().string() + "/absent.xvol");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "File not found");
    }
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
