// The identifier contract of the calibration procedures: a new procedure asks for a new
// identifier; the identifier handed to it, with its flag, is what it then holds.

#include <devices/support/HologramsAnalyser.h>
#include <devices/state/calibration/CalibrationCheckingState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/FullCalibrationState.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zv::devices::state {
namespace {

using calibration::CalibId;

struct Procedure
{
    const char* name;
    std::function<std::unique_ptr<Calibration>(HologramsAnalyser&)> make;
};

std::vector<Procedure> procedures()
{
    return {{"full calibration",
             [](HologramsAnalyser&) { return std::make_unique<calibstate::FullCalibrationState>(nullptr); }},
            {"calibration check",
             [](HologramsAnalyser&) { return std::make_unique<calibstate::CalibrationCheckingState>(nullptr); }},
            {"calibration from existing", [](HologramsAnalyser& analyser) {
                 return std::make_unique<calibstate::CalibrationFromExisting>(nullptr, analyser);
             }}};
}

HologramsAnalyser& unusedAnalyser()
{
    // The procedure from an existing calibration keeps it; the identifier contract never uses it.
    static HologramsAnalyser analyser({1024, 1024}, {512, 512}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

TEST(CalibrationStateTest, ANewProcedureAsksForANewIdentifier)
{
    for (const Procedure& procedure : procedures()) {
        SCOPED_TRACE(procedure.name);
        const auto state = procedure.make(unusedAnalyser());
        EXPECT_EQ(state->currentCalibId(), CalibId(-1));
        EXPECT_TRUE(state->requestsNewId());
    }
}

TEST(CalibrationStateTest, TheHandedIdentifierAndFlagAreHeld)
{
    struct Case
    {
        CalibId id;
        bool fixed;
        bool requestsNewId;
    };
    const Case cases[] = {
        {CalibId(7), false, true}, {CalibId(7), true, false}, {CalibId(-1), true, false}, {CalibId(3), false, true}};
    for (const Procedure& procedure : procedures()) {
        SCOPED_TRACE(procedure.name);
        const auto state = procedure.make(unusedAnalyser());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.id.id() << (c.fixed ? " fixed" : " not fixed"));
            state->setCurrentCalibId(c.id, c.fixed);
            EXPECT_EQ(state->currentCalibId(), c.id);
            EXPECT_EQ(state->requestsNewId(), c.requestsNewId);
        }
    }
}

} // namespace
} // namespace zv::devices::state
