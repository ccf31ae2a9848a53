/*
 * Exercises the two value types inside CalibRoiParams: a set of x and y cosine and sine
 * coefficients, and a table from arm position to OPD value. The coefficients are followed through
 * construction, addition, scaling and flattening into the firmware's order. The trajectories are
 * followed through shifting, lookup around the turn and clamping to a limited number of steps and
 * positions. Trajectories are built from plain tables of pairs and read back into them, so results
 * compare entry by entry. The tests share no state and can run in any order.
 */
#include "devices/support/CalibRoiParams.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Tm1 = zv::devices::CalibRoiParams::tm1Calib_t;
using Traj = zv::devices::CalibRoiParams::opdTraj_t;
using Table = std::vector<std::pair<int, int>>;

// Goes through insert, so a repeated arm position replaces the earlier value.
Traj trajectory(const Table& entries)
{
    Traj traj;
    for (const auto& [arm, opd] : entries)
        traj.insert(arm, opd);
    return traj;
}

// Copies in iteration order, which the expected tables take to be ascending arm position.
Table entriesOf(const Traj& traj)
{
    return Table(traj.begin(), traj.end());
}

TEST(Tm1Calib, DefaultAndOrderZero)
{
    const Tm1 none;
    EXPECT_EQ(none.fourierOrder(), 0u);
    EXPECT_EQ(none.cosX(), std::vector<double>{0.0});
    EXPECT_EQ(none.cosY(), std::vector<double>{0.0});
    // An omitted constant term counts as zero: the empty cosY becomes {0.0}.
    const Tm1 constant({1.5}, {}, {}, {});
    EXPECT_EQ(constant.cosX(), std::vector<double>{1.5});
    EXPECT_EQ(constant.cosY(), std::vector<double>{0.0});
    EXPECT_EQ(constant.toFirmwareOrder(), (std::vector<double>{1.5, 0.0}));
}

TEST(Tm1Calib, InconsistentSizesAreRefused)
{
    struct Case
    {
        std::vector<double> cosX, cosY, sinX, sinY;
        std::string message;
    };
    // The message lists the sizes in constructor order. Order n needs n + 1 cosines and n sines
    // per axis. The first three rows have an empty sine list and are judged as order 0; the last
    // three have both filled. The last row fails because one sine calls for two cosines.
    const std::vector<Case> cases{
        {{1, 2}, {0}, {}, {}, "Not all coefficients are correct for order 0 (2, 1, 0, 0)"},
        {{1}, {0, 3}, {}, {}, "Not all coefficients are correct for order 0 (1, 2, 0, 0)"},
        {{1}, {0}, {}, {4}, "Not all coefficients are correct for order 0 (1, 1, 0, 1)"},
        {{0, 1, 2}, {0, 1, 2}, {3, 4}, {5}, "Not all coefficients are the same order (3, 3, 2, 1)"},
        {{0, 1}, {0, 1, 2}, {3}, {5}, "Not all coefficients are the same order (2, 3, 1, 1)"},
        {{0}, {0}, {3}, {5}, "Not all coefficients are the same order (1, 1, 1, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { Tm1(c.cosX, c.cosY, c.sinX, c.sinY); }, c.message);
    }
}

TEST(Tm1Calib, AddingTakesTheOrderOfTheAddend)
{
    Tm1 sum({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}, {12, 13, 14});
    const Tm1 addend({0.5, 0.25}, {1, 2}, {3}, {4});
    // Order 3 plus order 1 gives order 1: the sum keeps 1 + 0.5 and 2 + 0.25 in cosX and drops its
    // terms 3 and 4.
    sum += addend;
    EXPECT_EQ(sum.fourierOrder(), 1u);
    EXPECT_EQ(sum.cosX(), (std::vector<double>{1.5, 2.25}));
    EXPECT_EQ(sum.cosY(), (std::vector<double>{6, 8}));
    EXPECT_EQ(sum.sinX(), std::vector<double>{12});
    EXPECT_EQ(sum.sinY(), std::vector<double>{16});
    // In the other direction the order grows, and the terms the default value lacks count as zero.
    Tm1 grown;
    grown += addend;
    EXPECT_FALSE(grown != addend);
}

TEST(Tm1Calib, ScalingComparisonAndFirmwareOrder)
{
    Tm1 value({1, 2, 3}, {4, 5, 6}, {7, 8}, {9, 10});
    // The two constants come first, then for each order sinX, sinY, cosX, cosY: 1, 4, then 7, 9,
    // 2, 5, then 8, 10, 3, 6.
    EXPECT_EQ(value.toFirmwareOrder(), (std::vector<double>{1, 4, 7, 9, 2, 5, 8, 10, 3, 6}));
    // The first factor scales both x lists and the second both y lists.
    value *= {2, -1};
    EXPECT_EQ(value.toFirmwareOrder(), (std::vector<double>{2, -4, 14, -9, 4, -5, 16, -10, 6, -6}));
    EXPECT_FALSE(value != value);
    // Differs in the last sinY alone, -11 against -10, so the comparison has to reach the final
    // coefficient.
    EXPECT_TRUE(value != Tm1({2, 4, 6}, {-4, -5, -6}, {14, 16}, {-9, -11}));
    EXPECT_TRUE(value != Tm1());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Tm1 withNan({nan}, {}, {}, {});
    // NaN is unequal to itself, so a value holding one differs even from itself.
    EXPECT_TRUE(withNan != withNan);
}

TEST(OpdTrajectory, ShiftTableAndPositions)
{
    Traj traj = trajectory({{0, 120}, {100, 100}, {300, 140}});
    // The hardware table is relative to the smallest OPD, here 100: 120 becomes 20 and 140 becomes
    // 40. The trajectory itself is untouched, as the shift below still starts from the original
    // values.
    EXPECT_EQ(traj.hwTrajectoryTable(), (Table{{0, 20}, {100, 0}, {300, 40}}));
    traj += -100;
    EXPECT_EQ(entriesOf(traj), (Table{{0, 20}, {100, 0}, {300, 40}}));
    EXPECT_EQ(traj.opdPositions(), (std::set<int>{0, 20, 40}));
    // Inserting at an arm position already present replaces its value.
    traj.insert(100, 5);
    EXPECT_EQ(entriesOf(traj), (Table{{0, 20}, {100, 5}, {300, 40}}));
    EXPECT_TRUE(traj != Traj());
    EXPECT_TRUE(Traj().hwTrajectoryTable().empty());
    traj.clear();
    EXPECT_TRUE(traj.empty());
}

TEST(OpdTrajectory, ValueAtArmPositionWrapsAroundTheTurn)
{
    // A lookup gives the last entry at or before the arm position. Position 50 lies before the
    // first entry and so takes the 7 set at 300 on the turn before. The second argument is
    // returned only for an empty trajectory.
    const Traj traj = trajectory({{100, 5}, {300, 7}});
    EXPECT_EQ(traj.opdValueAtArmPosition(300, -1), 7);
    EXPECT_EQ(traj.opdValueAtArmPosition(250, -1), 5);
    EXPECT_EQ(traj.opdValueAtArmPosition(100, -1), 5);
    EXPECT_EQ(traj.opdValueAtArmPosition(50, -1), 7);
    EXPECT_EQ(traj.opdValueAtArmPosition(5000, -1), 7);
    EXPECT_EQ(Traj().opdValueAtArmPosition(50, -1), -1);
}

TEST(OpdTrajectory, ClampKeepsTheMiddleOpdPositions)
{
    Table entries;
    for (int i = 0; i < 20; ++i)
        entries.emplace_back(i * 100, 1000 + i); // ranks 1 to 20 in arm order
    entries.emplace_back(3200, 1005);            // beyond the turn: removed
    const Traj traj = trajectory(entries);
    zv::test::LogCapture log;
    // The limits are 32 steps, 16 OPD positions and a turn of 3200. Without the entry at 3200, 20
    // positions remain, 4 too many, so the two lowest and the two highest go: 1000, 1001, 1018 and
    // 1019.
    const Traj clamped = traj.clampTo(32, 16, 3200);
    Table expected;
    for (int i = 2; i < 18; ++i)
        expected.emplace_back(i * 100, 1000 + i);
    EXPECT_EQ(entriesOf(clamped), expected);
    EXPECT_TRUE(log.contains("Computed OPD3 trajectory containing too many OPD positions (20), clamping to 16",
                             spdlog::level::debug));
    EXPECT_EQ(entriesOf(traj).size(), 21u) << "the trajectory itself is unchanged";
}

TEST(OpdTrajectory, ClampRemovesTheEndOfTheShortestGapFirstAcrossTheTurnEnd)
{
    // The gaps are 10, 10 and 3170, and 3200 - 3190 + 0 = 10 across the turn end. On this tie the
    // one across the end wins, and its end, arm 0, is removed. In the second table the gap from
    // 100 to 105 is 5, shorter than the 200 across the end, so 105 goes.
    const Traj traj = trajectory({{0, 1}, {10, 2}, {20, 3}, {3190, 4}});
    zv::test::LogCapture log;
    EXPECT_EQ(entriesOf(traj.clampTo(3, 16, 3200)), (Table{{10, 2}, {20, 3}, {3190, 4}}));
    EXPECT_TRUE(log.contains("Computed trajectory containing too many steps (4), simplifying.", spdlog::level::warn));
    // A later strictly shorter gap wins over the one across the turn end.
    EXPECT_EQ(entriesOf(trajectory({{0, 1}, {100, 2}, {105, 3}, {3000, 4}}).clampTo(3, 16, 3200)),
              (Table{{0, 1}, {100, 2}, {3000, 4}}));
}

TEST(OpdTrajectory, ClampRemovesRepeatedValuesAsACycle)
{
    // Removing 105 leaves 100 (value 2) beside 200 (value 2): the later one goes as well.
    const Traj traj = trajectory({{0, 1}, {100, 2}, {105, 3}, {200, 2}, {1000, 4}});
    // One removal would already meet the limit of 4, yet three entries are left, because repeats
    // are dropped whatever the count.
    EXPECT_EQ(entriesOf(traj.clampTo(4, 16, 3200)), (Table{{0, 1}, {100, 2}, {1000, 4}}));
    // The first entry equal to the last one is repeated across the turn end.
    const Traj cyclic = trajectory({{0, 4}, {100, 2}, {105, 3}, {200, 1}, {1000, 4}});
    // Arm 0 repeats the 4 still in force from arm 1000, so it goes after 105.
    EXPECT_EQ(entriesOf(cyclic.clampTo(4, 16, 3200)), (Table{{100, 2}, {200, 1}, {1000, 4}}));
    // A flat trajectory keeps one entry rather than vanishing.
    EXPECT_EQ(entriesOf(trajectory({{0, 7}, {1, 7}, {2, 7}}).clampTo(2, 16, 3200)), (Table{{0, 7}}));
    // An empty trajectory stays empty even under the smallest limits.
    EXPECT_TRUE(Traj().clampTo(1, 1, 3200).empty());
}

TEST(CalibRoiParams, DefaultsAndCopies)
{
    zv::devices::CalibRoiParams params;
    EXPECT_EQ(params.opdPos, 0);
    EXPECT_TRUE(params.opdTraj.empty());
    EXPECT_EQ(params.tm1Calib.fourierOrder(), 0u);
    params.opdTraj.insert(1, 2);
    zv::devices::CalibRoiParams copy = params;
    // Writes to the same arm position in the copy, so a table shared between the two would show up
    // as equal below.
    copy.opdTraj.insert(1, 3);
    EXPECT_TRUE(copy.opdTraj != params.opdTraj);
}

} // namespace
