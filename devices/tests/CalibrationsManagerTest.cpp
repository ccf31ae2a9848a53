/*
 * Checks the store of calibrations: how it numbers entries, which one is current, what it refuses,
 * and which accessors copy and which give direct access. Each test starts with its own empty
 * store, so identifiers begin at 1 and can be written as literals. paramsAt() makes
 * distinguishable parameter sets and expectSame() compares them.
 */
#include "devices/support/CalibrationsManager.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zv::devices::CalibrationsManager;
using zv::devices::CalibRoiParams;
using zv::devices::calibration::CalibId;

// Spreads one number over three fields, so sets made from different numbers differ in each:
// paramsAt(10) has opdPos 10, a trajectory entry made from 0 and 10, and 10.0 as the last tm1Calib
// coefficient.
CalibRoiParams paramsAt(int opdPosition)
{
    CalibRoiParams params;
    params.opdPos = opdPosition;
    params.opdTraj.insert(0, opdPosition);
    // Multiplying by 1.0 yields a double; an int variable inside the braces would be a narrowing
    // conversion.
    params.tm1Calib = CalibRoiParams::tm1Calib_t({1, 2}, {3, 4}, {5}, {opdPosition * 1.0});
    return params;
}

void expectSame(const CalibRoiParams& actual, const CalibRoiParams& expected)
{
    // Compared field by field, so a failure shows which of the three differs.
    EXPECT_EQ(actual.opdPos, expected.opdPos);
    EXPECT_FALSE(actual.opdTraj != expected.opdTraj);
    EXPECT_FALSE(actual.tm1Calib != expected.tm1Calib);
}

TEST(CalibrationsManager, HandsOutIdentifiersInOrderAndKeepsTheCurrentOne)
{
    CalibrationsManager store;
    // 0 is the current identifier of an empty store and is never handed out.
    EXPECT_EQ(store.currentCalibId(), CalibId(0));
    EXPECT_EQ(store.addNewCalib(paramsAt(10), false), CalibId(1));
    EXPECT_EQ(store.currentCalibId(), CalibId(0));
    EXPECT_EQ(store.addNewCalib(paramsAt(20), true), CalibId(2));
    EXPECT_EQ(store.currentCalibId(), CalibId(2));
    // A copy takes the next number but does not become current, so 2 stays current below.
    EXPECT_EQ(store.copyCalibrationOfCalibId(CalibId(1)), CalibId(3));
    expectSame(store.getCalib(CalibId(3)), paramsAt(10));
    EXPECT_EQ(store.currentCalibId(), CalibId(2));
}

TEST(CalibrationsManager, UnknownIdentifiersAreCallerErrors)
{
    CalibrationsManager store;
    store.addNewCalib(paramsAt(10), true);
    // Only 1 is stored: -1 and 0 lie below the first identifier, 99 above the last.
    for (const CalibId id : {CalibId(-1), CalibId(0), CalibId(99)}) {
        SCOPED_TRACE(id.id());
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] { store.copyCalibrationOfCalibId(id); },
            "Trying to copy a ROI calibration that has not yet been set up !");
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { store.getCalib(id); },
                                                      "Trying to get a ROI calibration that has not yet been set up !");
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] { store.setCalib(id, paramsAt(1)); },
            "Trying to set ROI calibration parameters to a calib ID that has not yet been set up !");
        // Unlike the calls above, an unknown identifier is answered here with false and no
        // exception.
        EXPECT_FALSE(store.changeCalib(id));
    }
    EXPECT_EQ(store.addNewCalib(paramsAt(20), false), CalibId(2)) << "failed copies use no identifier";
    EXPECT_FALSE(CalibId(-1).isValid());
    EXPECT_FALSE(CalibId().isValid());
    // Validity depends on the number alone; no store is asked.
    EXPECT_TRUE(CalibId(1).isValid());
}

TEST(CalibrationsManager, ChangeCalibReportsWhetherTheCurrentOneChanged)
{
    CalibrationsManager store;
    store.addNewCalib(paramsAt(10), false);
    store.addNewCalib(paramsAt(20), true);
    // 2 is already current, so nothing changes; 99 is unknown, so 2 must stay current.
    EXPECT_FALSE(store.changeCalib(CalibId(2)));
    EXPECT_FALSE(store.changeCalib(CalibId(99)));
    EXPECT_TRUE(store.changeCalib(CalibId(1)));
    EXPECT_FALSE(store.changeCalib(CalibId(1)));
    EXPECT_EQ(store.currentCalibId(), CalibId(1));
}

TEST(CalibrationsManager, GetReturnsACopyAndSetReplaces)
{
    CalibrationsManager store;
    const CalibId id = store.addNewCalib(paramsAt(10), true);
    CalibRoiParams copy = store.getCalib(id);
    copy.opdPos = 77;
    EXPECT_EQ(store.getCalib(id).opdPos, 10);
    store.setCalib(id, paramsAt(30));
    expectSame(store.getCalib(id), paramsAt(30));
    // Works on the current calibration, which is id because it was added as current.
    store.updateCurrentOpdPosition(31);
    EXPECT_EQ(store.getCalib(id).opdPos, 31);
}

TEST(CalibrationsManager, OpdPositionNeedsAStoredCurrentCalibration)
{
    CalibrationsManager store;
    // The current identifier is still 0, which has no entry. This surfaces as std::out_of_range,
    // not as the RuntimeError of the calls that take an identifier.
    EXPECT_THROW(store.updateCurrentOpdPosition(5), std::out_of_range);
}

TEST(CalibrationsManager, OngoingAndGlobalParametersAreHeldInPlace)
{
    CalibrationsManager store;
    EXPECT_TRUE(store.ongoingCalib().opdTraj.empty());
    EXPECT_EQ(store.ongoingCalib().opdPos, 0);
    EXPECT_EQ(store.ongoingCalib().tm1Calib.fourierOrder(), 0u);
    EXPECT_TRUE(store.calibGlobalParams().fineOpdLut.empty());
    EXPECT_EQ(store.calibGlobalParams().dacStart, 0u);
    // Both accessors return references, so these writes must be seen by the next call.
    store.ongoingCalib().opdPos = 12;
    store.calibGlobalParams().dacGainLut[300] = 1.5;
    // The six values fill the entry in member order, so tm4Y, the last, reads 6.
    store.calibGlobalParams().fineOpdLut[4] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(store.ongoingCalib().opdPos, 12);
    EXPECT_EQ(store.calibGlobalParams().dacGainLut.at(300), 1.5);
    EXPECT_EQ(store.calibGlobalParams().fineOpdLut.at(4).tm4Y, 6);
    EXPECT_EQ(store.addNewCalib(store.ongoingCalib(), true), CalibId(1));
    EXPECT_EQ(store.getCalib(CalibId(1)).opdPos, 12);
}

} // namespace
