// Display modes, the RI switch, the data source and the display parameters of the chain.

#include "StainsManagerTestSupport.h"

#include <zvtools/ColorMap.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::test {
namespace {

using Mode = NewStainsManager::Mode;

// Exercises a stains manager without a window or event loop: each test sets modes, slices, opacity
// or colours and reads the effect back from three places. A SignalRecorder turns the manager's
// signals into text lines, watchParameters collects the names of chain steps whose parameters
// changed, and parameter() returns the value a step now holds. Order matters when reading the
// expectations, since both records list events in the order they arrived. A test clears its record
// between steps, so that an empty record proves a call had no effect.
class ModesTest : public StainsManagerTest
{
protected:
    /// Parameter changes of the chain, by step name, from now on.
    std::vector<std::string>& watchParameters(InspectableStainsManager& manager)
    {
        // The connection has no receiver object and the lambda keeps a pointer to the fixture.
        // This holds because the manager is a local of the test body and so is destroyed before
        // the fixture.
        QObject::connect(manager.m_chain.get(), &processing::Chain::stepParameterChanged,
                         [this](processing::StepIdentifier::IdPtr step, const boost::any&) {
                             m_parameterChanges.push_back(step->name());
                         });
        return m_parameterChanges;
    }

    // Handed out by reference, so a test sees later changes in it and can clear it between steps.
    std::vector<std::string> m_parameterChanges;
};

TEST_F(ModesTest, ModesWaitForADataSource)
{
    InspectableStainsManager manager;
    SignalRecorder emitted(manager);
    // Without a source this request is dropped, not stored: the mode still reads RI below, and the
    // first source announces mode 0.
    manager.setMode(Mode::TwoD);
    manager.disableRiProcessingChain();
    EXPECT_EQ(manager.numberOfSlices(), 1);
    manager.enableRiProcessingChain();
    EXPECT_EQ(manager.mode(), Mode::RI);
    EXPECT_TRUE(emitted.lines.empty());

    const auto providers = newProviders();
    manager.setDataSource(providers);
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"canCreateStainChanged(false)", "modeChanged(0)"}));
    emitted.clear();
    // The same providers and the current mode are both no-ops. Repeating either must stay silent,
    // or listeners would redo their work for nothing.
    manager.setDataSource(providers);
    manager.setMode(Mode::RI);
    EXPECT_TRUE(emitted.lines.empty());
    manager.setMode(Mode::TwoD);
    EXPECT_EQ(emitted.lines, std::vector<std::string>{"modeChanged(1)"});
    EXPECT_EQ(manager.mode(), Mode::TwoD);

    emitted.clear();
    // A different source announces the mode again even though it is still TwoD, so modeChanged
    // does not imply that the value differs.
    manager.setDataSource(newProviders());
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"canCreateStainChanged(false)", "modeChanged(1)"}));
}

TEST_F(ModesTest, ADisabledRiChainIgnoresModesUntilItIsEnabledAgain)
{
    InspectableStainsManager manager;
    manager.setDataSource(newProviders());
    SignalRecorder emitted(manager);
    manager.disableRiProcessingChain();
    EXPECT_EQ(emitted.lines, std::vector<std::string>{"modeChanged(0)"});
    EXPECT_TRUE(manager.skipRiChain());
    EXPECT_EQ(manager.numberOfSlices(), 1);
    emitted.clear();
    for (Mode mode : {Mode::TwoD, Mode::ThreeD, Mode::Export, Mode::RI}) {
        manager.setMode(mode);
    }
    EXPECT_TRUE(emitted.lines.empty());
    EXPECT_EQ(manager.mode(), Mode::RI);
    manager.enableRiProcessingChain();
    // One line only: the four requests made while the chain was off are not replayed when it is
    // switched on.
    EXPECT_EQ(emitted.lines, std::vector<std::string>{"modeChanged(0)"});
    EXPECT_FALSE(manager.skipRiChain());
    EXPECT_EQ(manager.numberOfSlices(), 1);

    // A new source keeps the switch: it is applied again before the mode.
    manager.disableRiProcessingChain();
    emitted.clear();
    manager.setDataSource(newProviders());
    EXPECT_EQ(emitted.lines,
              (std::vector<std::string>{"canCreateStainChanged(false)", "modeChanged(0)", "modeChanged(0)"}));
    EXPECT_TRUE(manager.skipRiChain());
}

TEST_F(ModesTest, ZSlicesCountFromTheMiddleAndStayInsideTheVolume)
{
    InspectableStainsManager manager;
    auto& changes = watchParameters(manager);
    // The names must match the chain's step names letter for letter, and their order is the order
    // in which one setZSlice call reports its changes.
    const std::vector<std::string> sliceSteps{"slice RI Rgba", "slice RI Grad", "Slice Overlay3D no fluo"};
    struct Case
    {
        int offset;
        int slice; // -1: ignored
    };
    // The slice is 48 plus the offset and must lie in 0 to 95: -48 gives 0 and 47 gives 95, while
    // 48 would give 96 and -49 would give -1. The second 47 asks for the slice already shown, so
    // it changes nothing.
    for (const Case& c : {Case{0, 48}, Case{-48, 0}, Case{48, -1}, Case{-49, -1}, Case{47, 95}, Case{47, -1}}) {
        SCOPED_TRACE(c.offset);
        const int before = manager.currentZ();
        changes.clear();
        manager.setZSlice(c.offset);
        if (c.slice < 0) {
            EXPECT_TRUE(changes.empty());
            // Out-of-range offsets are ignored, not clamped: after slice 0, offset 48 leaves slice
            // 0 in place instead of moving to 95.
            EXPECT_EQ(manager.currentZ(), before);
            continue;
        }
        EXPECT_EQ(changes, sliceSteps);
        EXPECT_EQ(manager.currentZ(), c.slice);
        for (const std::string& step : sliceSteps) {
            EXPECT_EQ(boost::any_cast<int>(manager.parameter(step)), c.slice) << step;
        }
    }
}

TEST_F(ModesTest, AnEqualOpacityChangesNothingAndANewOneReachesBothOverlays)
{
    InspectableStainsManager manager;
    auto& changes = watchParameters(manager);
    // 50 is the value a new manager starts with, hence no change.
    manager.setOpacity(50);
    EXPECT_TRUE(changes.empty());
    manager.setOpacity(20);
    EXPECT_EQ(changes, (std::vector<std::string>{"Overlay2D", "Overlay3D"}));
    // The percentage is stored as a fraction, 20 as 0.2f. The cast needs the exact stored type:
    // asking for a double would throw.
    EXPECT_EQ(boost::any_cast<float>(manager.parameter("Overlay2D")), 0.2f);
    EXPECT_EQ(boost::any_cast<float>(manager.parameter("Overlay3D")), 0.2f);
}

TEST_F(ModesTest, StainsAndFluorescenceArePaintedOverAGreyRiImage)
{
    InspectableStainsManager manager;
    manager.setDataSource(newProviders());
    const ColorMap& other = ColorMap::MAGMA;
    const auto colorMap = [&] {
        return boost::any_cast<algochain::parameters::RiToRgba>(manager.parameter("RI Rgba")).colorMap;
    };
    manager.setColorMap(&other);
    EXPECT_EQ(colorMap(), &other);
    manager.setGlobalRiMinMax({1.33, 1.38});
    manager.setMode(Mode::ThreeD);
    EXPECT_EQ(colorMap(), &ColorMap::GRAYSCALE);
    const auto range = boost::any_cast<algochain::parameters::RiToRgba>(manager.parameter("RI Rgba")).riRange;
    EXPECT_EQ(range, (std::optional<std::pair<double, double>>{{1.33, 1.38}}));
    // A map chosen while the image is grey must not reach the step, yet the chosen map has to come
    // back with the RI mode.
    manager.setColorMap(&other);
    EXPECT_EQ(colorMap(), &ColorMap::GRAYSCALE);
    manager.setMode(Mode::RI);
    EXPECT_EQ(colorMap(), &other);
}

TEST_F(ModesTest, FluorescenceParametersReachTheAlphaStepOfTheirChannel)
{
    InspectableStainsManager manager;
    auto& changes = watchParameters(manager);
    manager.changeFluoParams(StainColor(10, 20, 30), 40, FluoChannel::GFP);
    EXPECT_EQ(changes, std::vector<std::string>{"FluoAlpha GFP"});
    using FluoAlpha = std::tuple<StainColor, double>;
    // 40 percent becomes 0.4, here as a double. The DAPI check shows that the other channel keeps
    // its own colour and full opacity.
    EXPECT_EQ(boost::any_cast<FluoAlpha>(manager.parameter("FluoAlpha GFP")), FluoAlpha(StainColor(10, 20, 30), 0.4));
    EXPECT_EQ(boost::any_cast<FluoAlpha>(manager.parameter("FluoAlpha DAPI")),
              FluoAlpha(StainColor(fluoChannelColor(FluoChannel::DAPI)), 1.0));
}

} // namespace
} // namespace zv::test
