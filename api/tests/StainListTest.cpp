// The stain list: creation, deletion, edits and selection, with the signals of each operation
// in emission order, on a manager whose RI-gradient volume has been computed.

#include "StainsManagerTestSupport.h"

#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::test {
namespace {

/// A manager over an 8 x 16 x 16 volume whose gradient is computed, holding stains 1 and 3
/// with 3 selected.
class StainListTest : public StainsManagerTest
{
protected:
    // The base fixture is set up before any manager exists, and TearDown runs in the reverse
    // order, so the manager lives entirely within the base fixture's setup.
    void SetUp() override
    {
        StainsManagerTest::SetUp();
        prepare();
    }

    void TearDown() override
    {
        m_manager.reset();
        StainsManagerTest::TearDown();
    }

    /// A new manager and new providers.
    void prepare()
    {
        // The old manager goes before its providers are replaced, so it never outlives the sources
        // it was connected to.
        m_manager.reset();
        m_providers = newProviders();
        m_manager = std::make_unique<InspectableStainsManager>();
        m_manager->setDataSource(m_providers);
        // createStain throws until the gradient has been computed, so setup waits for the signal
        // that enables it. ASSERT_TRUE can be used here because the function returns void.
        bool canCreate = false;
        QObject::connect(m_manager.get(), &NewStainsManager::canCreateStainChanged,
                         [&canCreate](bool can) { canCreate = can; });
        m_providers.first->setData(ballVolume(8, 16));
        ASSERT_TRUE(waitUntil([&] { return canCreate; }));
        // The lambda holds a reference to the local canCreate, so it must be disconnected before
        // prepare() returns; a later emission would write to a dead variable.
        QObject::disconnect(m_manager.get(), &NewStainsManager::canCreateStainChanged, nullptr, nullptr);
        // Creating a stain selects it, so 3 ends up selected because it is created last.
        m_manager->createStain(stainWithId(1), {{4, 8, 8}});
        m_manager->createStain(stainWithId(3), {{4, 8, 8}, {4, 8, 9}});
    }

    // The id must be stored, since the optional is dereferenced without a check. The lookup holds
    // both the stain and its properties, and std::get picks one by type.
    Stainwise stored(int id) const { return std::get<Stainwise>(*m_manager->stainProperties(id)); }

    processing::FrameProcessor::SourceProviders m_providers = newProviders();
    // Declared after the providers, so it is destroyed before them.
    std::unique_ptr<InspectableStainsManager> m_manager;
};

// One row of the signal table: a label for the failure trace, the call to make, and the exact list
// of signals it may emit, where an empty list demands silence.
struct OperationCase
{
    const char* what;
    std::function<void(NewStainsManager&)> operation;
    std::vector<std::string> expected;
};

TEST_F(StainListTest, EachOperationEmitsItsSignalsInOrder)
{
    // The order differs by operation. Creating or deleting announces the selection first and the
    // list second; recolouring or hiding the selected stain announces the list first. Editing
    // alpha does not announce the selection, even for the selected stain.
    const std::vector<OperationCase> cases{
        {"create",
         [](NewStainsManager& m) {
             m.createStain(stainWithId(5), {{1, 2, 3}});
         },
         {"selectedStainChanged(5)", "stainsChanged(1,3,5)"}},
        {"create without voxels", [](NewStainsManager& m) { m.createStain(stainWithId(5), {}); }, {}},
        {"delete the selected stain",
         [](NewStainsManager& m) { m.deleteStain(3); },
         {"selectedStainChanged()", "stainsChanged(1)"}},
        {"delete another stain", [](NewStainsManager& m) { m.deleteStain(1); }, {"stainsChanged(3)"}},
        {"colour of the selected stain",
         [](NewStainsManager& m) { m.changeStainColor(3, StainColor(1, 2, 3)); },
         {"stainsChanged(1,3)", "selectedStainChanged(3)"}},
        {"colour of another stain",
         [](NewStainsManager& m) { m.changeStainColor(1, StainColor(1, 2, 3)); },
         {"stainsChanged(1,3)"}},
        {"alpha of the selected stain", [](NewStainsManager& m) { m.changeStainAlpha(3, 40); }, {"stainsChanged(1,3)"}},
        {"hide the selected stain",
         [](NewStainsManager& m) { m.changeStainVisibility(3, false); },
         {"stainsChanged(1,3)", "selectedStainChanged()"}},
        {"id 7 stays hidden",
         [](NewStainsManager& m) {
             // Creation gives the first two signals. Showing stain 7 has no effect on its
             // visibility but still announces the list, which gives the third.
             m.createStain(stainWithId(7), {{1, 2, 3}});
             m.changeStainVisibility(7, true);
         },
         {"selectedStainChanged(7)", "stainsChanged(1,3,7)", "stainsChanged(1,3,7)"}},
        {"unknown id",
         [](NewStainsManager& m) {
             // Every edit, deletion and selection here names an id that is not stored, and none of
             // them may emit or throw.
             m.changeStainAlpha(42, 10);
             m.changeStainHardness(42, 10);
             m.changeStainColor(42, StainColor());
             m.changeStainName(42, "x");
             m.changeStainRegion(42, StainRegion());
             m.changeStainVisibility(42, false);
             m.deleteStain(42);
             m.selectedStainIdChanged(42);
         },
         {}},
        {"select", [](NewStainsManager& m) { m.selectedStainIdChanged(1); }, {"selectedStainChanged(1)"}},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh manager with stains 1 and 3, so cases cannot affect one
        // another. The recorder is created afterwards and therefore misses the setup signals.
        prepare();
        SignalRecorder emitted(*m_manager);
        c.operation(*m_manager);
        EXPECT_EQ(emitted.lines, c.expected);
    }
}

TEST_F(StainListTest, DeletingAllOfThreeStainsDeletesThemOneByOne)
{
    m_manager->createStain(stainWithId(5), {{1, 2, 3}});
    // Creating 5 moved the selection to it. Moving it back to 3 puts the selected stain in the
    // middle of the deletion, so the cleared selection is reported between two list changes and no
    // other stain is selected in its place.
    m_manager->selectedStainIdChanged(3);
    SignalRecorder emitted(*m_manager);
    m_manager->deleteAllStains();
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"stainsChanged(3,5)", "selectedStainChanged()",
                                                       "stainsChanged(5)", "stainsChanged()"}));
}

TEST_F(StainListTest, DeletingAllOfNoStainsEmitsNothing)
{
    // This first call removes stains 1 and 3 before recording begins.
    m_manager->deleteAllStains();
    SignalRecorder emitted(*m_manager);
    m_manager->deleteAllStains();
    EXPECT_TRUE(emitted.lines.empty());
}

TEST_F(StainListTest, EditsChangeTheStoredStainAndItsSteps)
{
    // Alpha and hardness are given in percent and stored as fractions: 40 becomes 0.4 and 100
    // becomes 1.0.
    m_manager->changeStainAlpha(1, 40);
    m_manager->changeStainHardness(1, 100);
    m_manager->changeStainName(1, QString::fromUtf8("Zellkern \xc3\xa4"));
    m_manager->changeStainRegion(1, {1.34, 1.36, 0.0, 0.2});
    const Stainwise stain = stored(1);
    EXPECT_DOUBLE_EQ(stain.alpha, 0.4);
    EXPECT_DOUBLE_EQ(stain.hardness, 1.0);
    // The name is stored as UTF-8, so the last letter takes the two bytes c3 a4.
    EXPECT_EQ(stain.name, "Zellkern \xc3\xa4");
    EXPECT_EQ(stain.stainRegion, (StainRegion{1.34, 1.36, 0.0, 0.2}));
    // Each of the three steps holds a full copy of the stain as its parameter, so an edit that
    // misses one leaves that step working with old values.
    for (const char* step : {"Stain2D 1", "Stain3D 1", "StainProperties 1"}) {
        EXPECT_EQ(boost::any_cast<Stainwise>(m_manager->parameter(step)), stain) << step;
    }
}

TEST_F(StainListTest, TheSelectionIsACopyRefreshedOnlyByAColourChange)
{
    m_manager->changeStainAlpha(3, 10);
    // The stored stain now has alpha 0.1, but the selected copy still shows the initial 0.5. The
    // colour change below copies the whole stain again, which brings the alpha along.
    EXPECT_DOUBLE_EQ(m_manager->m_selectedStain->alpha, 0.5);
    m_manager->changeStainColor(3, StainColor(9, 8, 7));
    EXPECT_EQ(m_manager->m_selectedStain->color, StainColor(9, 8, 7));
    EXPECT_DOUBLE_EQ(m_manager->m_selectedStain->alpha, 0.1);
}

TEST_F(StainListTest, AStainFromId7OnCannotBeShownAndKeepsItsSelection)
{
    Stainwise seven = stainWithId(7);
    seven.isVisible = true;
    m_manager->createStain(seven, {{1, 2, 3}});
    // The visibility asked for at creation is overridden, and a later request to show the stain is
    // ignored as well.
    EXPECT_FALSE(stored(7).isVisible);
    m_manager->changeStainVisibility(7, true);
    EXPECT_FALSE(stored(7).isVisible);
    // Hiding a shown stain clears its selection, but stain 7 keeps its own although it is not
    // visible.
    EXPECT_EQ(m_manager->m_selectedStain->id, 7);
    EXPECT_TRUE(m_manager->hasVisibleStains());
    m_manager->changeStainVisibility(1, false);
    m_manager->changeStainVisibility(3, false);
    // Stain 7 is still stored here, so a hidden stain does not count as visible.
    EXPECT_FALSE(m_manager->hasVisibleStains());
}

TEST_F(StainListTest, ASecondStainOfAStoredIdIsRefusedAndTheFirstStays)
{
    Stainwise again = stainWithId(3, "again");
    SignalRecorder emitted(*m_manager);
    expectLoggedThrow<LogicError>(
        [&] {
            m_manager->createStain(again, {{1, 2, 3}});
        },
        "Attempting to insert a stain which's id already exists");
    // "Cell" is the name stain 3 got in the setup, so the refused stain has not overwritten it.
    EXPECT_EQ(stored(3).name, "Cell");
    EXPECT_TRUE(emitted.lines.empty());
}

TEST_F(StainListTest, ANewStainHasDefaultPropertiesUntilItsStepReports)
{
    EXPECT_FALSE(m_manager->stainProperties(42));
    // An id of -1 marks properties that no step has reported yet, whereas an unknown id gives an
    // empty optional.
    EXPECT_EQ(std::get<StainProperties>(*m_manager->stainProperties(3)).stainId, -1);
}

TEST_F(StainListTest, SelectingAnIdThatIsNotStoredIsIgnoredWithAWarning)
{
    LogCapture log;
    SignalRecorder emitted(*m_manager);
    m_manager->selectedStainIdChanged(42);
    EXPECT_TRUE(emitted.lines.empty());
    // The previous selection stays; an unknown id does not clear it.
    EXPECT_EQ(m_manager->m_selectedStain->id, 3);
    EXPECT_TRUE(log.contains("Cannot select stain 42", spdlog::level::warn));
}

TEST_F(StainListTest, AStainMadeOfVoxelsOffTheVolumeIsNotCreated)
{
    SignalRecorder emitted(*m_manager);
    // Each voxel breaks one axis of the 8 x 16 x 16 volume: 8 and 16 are one past the end, -1 is
    // below the start. With all of them skipped nothing is left to average, so the call ends as
    // quietly as one without voxels.
    m_manager->createStain(stainWithId(5), {{8, 0, 0}, {0, 16, 0}, {0, 0, -1}});
    EXPECT_TRUE(emitted.lines.empty());
    EXPECT_FALSE(m_manager->stainProperties(5));
}

TEST_F(StainListTest, VoxelsOffTheVolumeDoNotChangeTheRegion)
{
    // The last two voxels lie outside the volume. The remaining two are those of stain 3, so the
    // regions must match exactly.
    m_manager->createStain(stainWithId(5), {{4, 8, 8}, {4, 8, 9}, {9, 0, 0}, {-1, 3, 3}});
    EXPECT_EQ(stored(5).stainRegion, stored(3).stainRegion);
}

} // namespace
} // namespace zv::test
