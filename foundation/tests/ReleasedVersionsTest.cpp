/*
 * Pins the table of released versions: its content and order, the oldest version that
 * reconstruction accepts, and that every entry is older than the running software.
 */
#include <foundation/ReleasedVersions.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReleasedVersionsTest, ListsTheReleasesInTheirOrderOfPublication)
{
    std::vector<std::string> texts;
    for (const zv::VersionNumber& version : zv::released::ALL)
        texts.push_back(version.str(false));
    const std::vector<std::string> expected{
        "1.7.0.531",  "1.7.1.574",  "1.7.2.612",  "1.7.3.680",  "1.7.4.732",  "1.7.4.928",
        "1.7.4.867",  "1.8.0.1059", "1.8.0.1145", "1.8.1.1221", "1.8.2.1346", "1.9.0.1581",
        "1.9.1.1678", "1.9.1.1700", "1.9.2.1760", "2.0.0.1922", "2.1.0.1987",
    };
    EXPECT_EQ(texts, expected);
}

TEST(ReleasedVersionsTest, TheOldestReconstructedVersionIsTheFirstOneEightRelease)
{
    EXPECT_EQ(zv::MinimumReconstructionVersion, zv::VersionNumber(1, 8, 0, 1059));
    // The eighth entry, counted from zero; inserting a release before it shifts this index.
    EXPECT_EQ(zv::MinimumReconstructionVersion, zv::released::ALL[7]);
}

TEST(ReleasedVersionsTest, NoReleaseIsNewerThanTheRunningSoftware)
{
    for (const zv::VersionNumber& version : zv::released::ALL)
        EXPECT_LT(version, zv::VersionNumber::currentVersion) << version.str(false);
}

} // namespace
