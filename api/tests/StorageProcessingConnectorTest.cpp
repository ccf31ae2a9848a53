// The connector on a .vol written through the coordinator and the dispatcher and opened with a
// vol-file manager: what the providers hold at bind, the flags, empty volumes, the end of a binding
// at the archive's close and at the accessor's destruction, and the manager's listeners over a
// rebind and its own destruction; the accessor's selection sent again.

#include "PostProcessingTestSupport.h"
#include "api/StorageProcessingConnector.h"

#include <processing/backend/LambdaListener.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using storage::FrameAccessor;

/// Counts what a provider announces: values and withdrawals.
struct Announcements
{
    // The lambda counts an empty value as a withdrawal and any other as a set. It refers to this
    // object's counters, so the object has to stay where it was built.
    explicit Announcements(processing::DataProvider& provider)
        : listener([this](const boost::any& value) { (value.empty() ? unset : set) += 1; })
    {
        provider.registerListener(&listener);
        // Drops whatever was counted during registration, so that the tests see only what is
        // announced afterwards.
        set = 0;
        unset = 0;
    }

    // Declared before the listener, so the counters exist before it is built and are still there
    // while it is being destroyed.
    int set = 0;
    int unset = 0;
    processing::LambdaListener listener;
};

// The cast throws if the provider holds nothing or another type, so a wrong value ends the test
// with an exception instead of comparing as unequal.
framedata::RIVol volumeOf(const processing::DataProvider& provider)
{
    return boost::any_cast<framedata::RIVol>(provider.data());
}

// An empty map is still a value. It passes this cast, whereas a provider without data makes it
// throw.
FluoImagesMap imagesOf(const processing::DataProvider& provider)
{
    return boost::any_cast<FluoImagesMap>(provider.data());
}

class StorageProcessingConnectorTest : public PostProcessingTest
{
protected:
    void SetUp() override
    {
        PostProcessingTest::SetUp();
        const boost::filesystem::path path = (m_dir.path() / "run.vol").string();
        writeTwoFrames(path, {});
        // A fatal assertion inside writeTwoFrames() returns only from that function. Without this
        // check the setup would go on and load a file that may be incomplete.
        ASSERT_FALSE(HasFatalFailure());
        m_archive.load(path);
    }

    // The accessors point to this manager. They are locals of the test bodies, so they are gone
    // before the fixture destroys it.
    storage::VolFileManager m_archive;
};

TEST_F(StorageProcessingConnectorTest, AtBindTheProvidersHoldTheFramesVolumeAndItsImages)
{
    FrameAccessor withFluo(&m_archive, WITH_FLUO, false, false);
    const auto providers = StorageProcessingConnector::makeProviders(withFluo, true, true);
    // Checked without running the event loop, so the binding itself has to fill the providers and
    // not a later signal.
    ASSERT_TRUE(providers.first->hasData());
    EXPECT_TRUE(volumeOf(*providers.first) == withFluo.riVol());
    EXPECT_EQ(volumeOf(*providers.first).dims(), (framedata::RIVol::Dimensions{PP_SLICES, PP_SIDE, PP_SIDE}));
    ASSERT_TRUE(providers.second->hasData());
    EXPECT_EQ(imagesOf(*providers.second).keys(), (QList<FluoChannel>{FluoChannel::DAPI, FluoChannel::RFP}));

    // Without fluorescence the map is there, empty.
    FrameAccessor riOnly(&m_archive, RI_ONLY, false, false);
    const auto second = StorageProcessingConnector::makeProviders(riOnly, true, true);
    EXPECT_TRUE(volumeOf(*second.first) == riOnly.riVol());
    // The two checks together tell "no images in this frame" from "no value": the provider has
    // data, and the data is an empty map.
    ASSERT_TRUE(second.second->hasData());
    EXPECT_TRUE(imagesOf(*second.second).isEmpty());

    // A new frame of the accessor reaches both.
    withFluo.setFrame(duration::seconds(RI_ONLY.count()));
    // The new frame does not arrive within the call, so the event loop has to run. The empty map
    // marks the change, as the earlier frame had two images.
    ASSERT_TRUE(waitUntil([&] { return imagesOf(*providers.second).isEmpty(); }));
    EXPECT_TRUE(volumeOf(*providers.first) == riOnly.riVol());
}

TEST_F(StorageProcessingConnectorTest, TheSelectionSentAgainLeavesTheProvidersAndTheResultsDownstreamAsTheyAre)
{
    FrameAccessor accessor(&m_archive, WITH_FLUO, false, false);
    const auto providers = StorageProcessingConnector::makeProviders(accessor, true, true);
    Announcements ri(*providers.first);
    Announcements fluo(*providers.second);
    accessor.reemitDataSignals();
    // Summing all four counters shows that neither provider set nor withdrew anything, even for a
    // moment.
    EXPECT_EQ(ri.set + ri.unset + fluo.set + fluo.unset, 0);

    // Another frame is a new value for both, and so is the first one again after it.
    accessor.setFrame(duration::seconds(RI_ONLY.count()));
    ASSERT_TRUE(waitUntil([&] { return ri.set == 1 && fluo.set == 1; }));
    EXPECT_TRUE(imagesOf(*providers.second).isEmpty());
    accessor.setFrame(duration::seconds(WITH_FLUO.count()));
    // A value counts as new compared with the one held last, so going back to the first frame is
    // announced again although it was shown before.
    ASSERT_TRUE(waitUntil([&] { return ri.set == 2 && fluo.set == 2; }));
    EXPECT_EQ(imagesOf(*providers.second).size(), 2);
    accessor.reemitDataSignals();
    // Still 2 after sending the selection again, so the repeat is recognised after a change of
    // frame as well as straight after binding.
    EXPECT_EQ(ri.set, 2);
    EXPECT_EQ(fluo.set, 2);
    EXPECT_EQ(ri.unset + fluo.unset, 0);

    // As the window and the system bind after the manager: the RI gradient a stain is made from
    // stays, where it was withdrawn and computed again.
    PostProcessingManager manager;
    StorageProcessingConnector::bindPostProcessing(manager, m_archive, accessor);
    NewStainsManager& stains = manager.stainsManager();
    // The gradient that stains are made from is computed in the background. Sending the selection
    // before it exists would not show whether it is kept.
    ASSERT_TRUE(waitUntil([&] { return stains.canCreateStain(); }));
    accessor.reemitDataSignals();
    EXPECT_TRUE(stains.canCreateStain());
    // canCreateStain() could be true while the data is gone, so a stain is really made from two
    // points right after the repeat, with no wait in which the gradient could be computed again.
    EXPECT_NO_THROW(stains.createStain(Stainwise(), {{1, 3, 3}, {1, 3, 4}}));
}

TEST_F(StorageProcessingConnectorTest, AFalseFlagLeavesItsProviderUntouched)
{
    struct Case
    {
        bool ri;
        bool fluo;
    };
    // The case with both flags true is left to the other tests, which bind that way.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.ri) + " " + std::to_string(c.fluo));
        FrameAccessor accessor(&m_archive, WITH_FLUO, false, false);
        const auto providers = newProviders();
        // Strings are no type that the binding would store, so any write by it would replace the
        // marker and make the cast below throw.
        providers.first->setData(std::string("RI marker"));
        providers.second->setData(std::string("fluo marker"));
        Announcements ri(*providers.first);
        Announcements fluo(*providers.second);
        StorageProcessingConnector::connectProvidersToFrameAccessor(accessor, providers, c.ri, c.fluo);
        // Emitted by hand, so both signals fire in each case and the flags alone decide what
        // reaches the providers.
        emit accessor.riVolChanged(ppVolume(xvolLocation(0), 3));
        emit accessor.fluoImagesChanged(FluoImagesMap());
        // An enabled side counts two: one value when it is bound and one from the signal emitted
        // above. A disabled side has to miss both.
        EXPECT_EQ(ri.set, c.ri ? 2 : 0);
        EXPECT_EQ(fluo.set, c.fluo ? 2 : 0);
        if (!c.ri) {
            EXPECT_EQ(boost::any_cast<std::string>(providers.first->data()), "RI marker");
        }
        if (!c.fluo) {
            EXPECT_EQ(boost::any_cast<std::string>(providers.second->data()), "fluo marker");
        }
    }
}

TEST_F(StorageProcessingConnectorTest, AnEmptyVolumeUnsetsTheRiProviderAndAVolumeSetsIt)
{
    FrameAccessor accessor(&m_archive, WITH_FLUO, false, false);
    const auto providers = StorageProcessingConnector::makeProviders(accessor, true, false);
    Announcements ri(*providers.first);
    // A default-constructed volume stands for "no volume". It is turned into a withdrawal, so
    // listeners do not receive a volume without voxels.
    emit accessor.riVolChanged(framedata::RIVol());
    EXPECT_FALSE(providers.first->hasData());
    EXPECT_EQ(ri.unset, 1);
    emit accessor.riVolChanged(ppVolume(xvolLocation(0), 4));
    EXPECT_TRUE(providers.first->hasData());
    EXPECT_EQ(ri.set, 1);
    // Building the volume again with the same arguments gives equal content, so this compares by
    // value with what was emitted.
    EXPECT_TRUE(volumeOf(*providers.first) == ppVolume(xvolLocation(0), 4));
}

TEST_F(StorageProcessingConnectorTest, AfterTheArchiveClosesOrTheAccessorGoesTheProvidersKeepTheirLastValues)
{
    // The accessor's destruction.
    auto accessor = std::make_unique<FrameAccessor>(&m_archive, WITH_FLUO, false, false);
    const auto kept = StorageProcessingConnector::makeProviders(*accessor, true, true);
    // Copied before the accessor goes, to have something to compare with. The second half uses it
    // again, since it opens the same frame.
    const framedata::RIVol volume = accessor->riVol();
    // Ends the accessor while the providers live on, held by the shared pointers in the pair.
    accessor.reset();
    EXPECT_TRUE(volumeOf(*kept.first) == volume);
    EXPECT_EQ(imagesOf(*kept.second).size(), 2);

    // The archive's close.
    FrameAccessor open(&m_archive, WITH_FLUO, false, false);
    const auto providers = StorageProcessingConnector::makeProviders(open, true, true);
    Announcements ri(*providers.first);
    Announcements fluo(*providers.second);
    ASSERT_TRUE(m_archive.closeArchive(false, false));
    // The accessor still exists and can emit, so these signals test that closing the archive ended
    // the binding itself. The empty volume would otherwise unset the RI provider.
    emit open.riVolChanged(ppVolume(xvolLocation(0), 5));
    emit open.riVolChanged(framedata::RIVol());
    emit open.fluoImagesChanged(FluoImagesMap());
    EXPECT_EQ(ri.set + ri.unset + fluo.set + fluo.unset, 0);
    EXPECT_TRUE(volumeOf(*providers.first) == volume);
    EXPECT_EQ(imagesOf(*providers.second).size(), 2);
}

TEST_F(StorageProcessingConnectorTest, AProviderThatGoesEndsItsPartOfTheBinding)
{
    FrameAccessor accessor(&m_archive, WITH_FLUO, false, false);
    auto providers = StorageProcessingConnector::makeProviders(accessor, true, true);
    // Keeps the second provider by itself so that it can still be read after the first one is
    // released.
    const auto fluo = providers.second;
    // Gives up the test's reference to the RI provider. The RI signal that follows then has no
    // target, and the images have to get through all the same.
    providers.first.reset();
    emit accessor.riVolChanged(ppVolume(xvolLocation(0), 6));
    emit accessor.fluoImagesChanged(FluoImagesMap());
    EXPECT_TRUE(imagesOf(*fluo).isEmpty());
}

TEST_F(StorageProcessingConnectorTest, ARebindLeavesTheManagerOnTheNewProvidersOnlyAndAGoneManagerOnNone)
{
    FrameAccessor first(&m_archive, WITH_FLUO, false, false);
    FrameAccessor second(&m_archive, RI_ONLY, false, false);
    const auto old = StorageProcessingConnector::makeProviders(first, true, true);
    const auto current = StorageProcessingConnector::makeProviders(second, true, true);
    auto manager = std::make_unique<PostProcessingManager>();
    // The system assembly's order on loading an archive, twice.
    manager->loadPostProcessings(Json::Value(Json::objectValue));
    // Turned off between loading and binding, so the providers are set on a manager that does not
    // apply its processing.
    manager->setAppliesProcessing(false);
    manager->setDataProviders(old);
    manager->loadPostProcessings(Json::Value(Json::objectValue));
    manager->setDataProviders(current);
    // Lets deliveries queued by the two bindings run before the recorder is attached, so they do
    // not show up as lines of the steps below.
    nextTurn();

    ManagerRecorder seen(*manager);
    // The old providers have no listener of the manager, its pipelines or its stains manager left.
    EXPECT_FALSE(old.first->hasDataListeners());
    EXPECT_FALSE(old.second->hasDataListeners());
    // A listener still on an old provider would pass this new volume on, and the recorder would
    // show a line for it.
    old.first->setData(ppVolume(xvolLocation(0), 7));
    old.second->setData(FluoImagesMap());
    nextTurn();
    EXPECT_TRUE(seen.lines.empty());

    // One listener per new provider: one frame, one emission.
    current.first->setData(ppVolume(xvolLocation(0), 8));
    current.second->setData(FluoImagesMap{{FluoChannel::DAPI, ppImage(xvolLocation(0), FluoChannel::DAPI, 8)}});
    nextTurn();
    // The exact list also catches duplicates: a listener registered twice during the rebind would
    // give a second newRiVol.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"newRiVol", "newFluoImages(DAPI)"}));

    // The providers outlive the manager because the test holds them, so they can be asked whether
    // its listeners were removed.
    manager.reset();
    EXPECT_FALSE(current.first->hasDataListeners());
    EXPECT_FALSE(current.second->hasDataListeners());
    // Setting and unsetting after the manager is gone must reach no one. The extra turn lets
    // anything still queued run within this test.
    current.first->setData(ppVolume(xvolLocation(0), 9));
    current.second->unsetData();
    nextTurn();
}

} // namespace
} // namespace zv::test
