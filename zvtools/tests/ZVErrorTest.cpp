/*
 * Checks the message and the fields that MissingDiskSpace derives from a required and an available
 * byte count, and that a ZVError copied from it is independent.
 */
#include <zvtools/ZVError.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t KiB = 1ULL << 10;
constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t GiB = 1ULL << 30;

struct DiskSpaceCase
{
    std::uint64_t required;
    std::uint64_t available;
    const char* text;
};

class MissingDiskSpaceText : public ::testing::TestWithParam<DiskSpaceCase>
{
};

// The smaller amount picks the unit for both numbers: it must exceed 0.9 of a unit, otherwise the
// next smaller unit is used. Both amounts are rounded down, and the requirement is raised to
// availability plus one if it would not be larger. For example, 2147483649 and 2147483648 both
// round down to 2GiB, so the text asks for 3GiB.
TEST_P(MissingDiskSpaceText, ChoosesOneUnitAndShowsRequirementAboveAvailability)
{
    const auto& c = GetParam();
    const MissingDiskSpace error(c.required, c.available);
    EXPECT_EQ(error.problem, c.text);
}

// With 2 GiB required and 500 MiB available, the latter is below 0.9 GiB, so the requirement
// prints as 2048MiB.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingDiskSpaceText,
    ::testing::Values(
        DiskSpaceCase{12 * GiB, 10 * GiB, "Not enough disk space (available: 10GiB, required: 12GiB)"},
        DiskSpaceCase{2147483649ULL, 2147483648ULL, "Not enough disk space (available: 2GiB, required: 3GiB)"},
        DiskSpaceCase{2 * GiB, 500 * MiB, "Not enough disk space (available: 500MiB, required: 2048MiB)"},
        DiskSpaceCase{1500000, 1000000, "Not enough disk space (available: 0MiB, required: 1MiB)"},
        // 966367641 is not above 0.9 GiB: mebibytes, although the other amount is large.
        DiskSpaceCase{966367641ULL, 5 * GiB, "Not enough disk space (available: 5120MiB, required: 5121MiB)"},
        DiskSpaceCase{966367642ULL, 966367642ULL, "Not enough disk space (available: 0GiB, required: 1GiB)"},
        // 943718 is not above 0.9 MiB: kibibytes.
        DiskSpaceCase{943718ULL, 10 * MiB, "Not enough disk space (available: 10240kiB, required: 10241kiB)"},
        DiskSpaceCase{943719ULL, 943719ULL, "Not enough disk space (available: 0MiB, required: 1MiB)"},
        DiskSpaceCase{3 * KiB, 1 * KiB, "Not enough disk space (available: 1kiB, required: 3kiB)"},
        DiskSpaceCase{0, 0, "Not enough disk space (available: 0kiB, required: 1kiB)"},
        // Less required than available still shows the requirement one above.
        DiskSpaceCase{1 * GiB, 4 * GiB, "Not enough disk space (available: 4GiB, required: 5GiB)"}));

TEST(MissingDiskSpace, FillsTheRecord)
{
    const MissingDiskSpace error(12 * GiB, 10 * GiB);
    EXPECT_EQ(error.type, ZVError::Warning);
    EXPECT_EQ(error.userAction,
              "Click Continue to proceed anyway, otherwise choose Abort and select a different location to store "
              "your acquisition");
    EXPECT_EQ(error.explanation, "Data acquisition requires free disk space to store the acquisition buffer file.");
    // The vector comparison fixes the order as well: Continue comes before Abort.
    EXPECT_EQ(error.actions, (std::vector<ZVError::Action>{ZVError::Continue, ZVError::Abort}));
}

// Copying into a plain ZVError must keep all the fields, so the texts cannot depend on the derived
// type.
TEST(ZVError, CopyIsEqualAndIndependent)
{
    const MissingDiskSpace source(12 * GiB, 10 * GiB);
    ZVError copy(source);
    EXPECT_EQ(copy.type, source.type);
    EXPECT_EQ(copy.problem, source.problem);
    EXPECT_EQ(copy.userAction, source.userAction);
    EXPECT_EQ(copy.explanation, source.explanation);
    EXPECT_EQ(copy.actions, source.actions);

    // Changing a string and growing the vector would reveal storage shared with the source.
    copy.problem = "changed";
    copy.actions.push_back(ZVError::Ok);
    EXPECT_EQ(source.problem, "Not enough disk space (available: 10GiB, required: 12GiB)");
    EXPECT_EQ(source.actions.size(), 2u);
}

} // namespace
