// The display modes on an acquisition read back from a .vol archive: a 64 x 64 x 32 RI volume
// with DAPI and Cy5 images. What each mode computes is counted by the steps that complete; every
// plane, volume and properties record reaches the manager's own thread.

#include "StainsManagerTestSupport.h"

#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QThread>

#include <set>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using Mode = NewStainsManager::Mode;
using Seconds = std::chrono::duration<double>;

constexpr int SLICES = 32;
constexpr int SIDE = 64;

const Location LOCATION(WellAddress(1, 2, "B3"), Position(), 0, "location", "Location");

annotations::Annotations frameRecord()
{
    return annotations::Annotations(Seconds(1.0), LOCATION, -1, 0);
}

framedata::RIVol archiveVolume()
{
    const framedata::RIVol ball = ballVolume(SLICES, SIDE);
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    SLICES, "water", RIType(1.333), RIType(1.33), RIType(1.40), false, false, 90, 100.0,
                                    frameRecord());
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(SLICES) * SIDE * SIDE);
    std::copy(ball.data(), ball.data() + SLICES * SIDE * SIDE, voxels.get());
    return framedata::RIVol({SLICES, SIDE, SIDE}, std::move(voxels), record);
}

framedata::FluoImage archiveImage(FluoChannel channel)
{
    auto pixels = std::make_unique<unsigned char[]>(SIDE * SIDE);
    for (int i = 0; i < SIDE * SIDE; ++i) {
        pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i % SIDE) * 4 + static_cast<int>(channel));
    }
    const FluoParameters parameters(channel, 1, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0));
    return framedata::FluoImage({SIDE, SIDE}, std::move(pixels), FluoAnnotations(parameters, frameRecord()));
}

Stainwise stainOf(int id, double indexMin, double indexMax)
{
    Stainwise stain = stainWithId(id);
    stain.stainRegion = {indexMin, indexMax, 0.0, 1e9};
    return stain;
}

/// The RI volume and the fluorescence images of the archive's one frame, written and read back.
class ArchiveModesTest : public StainsManagerTest
{
protected:
    void SetUp() override
    {
        StainsManagerTest::SetUp();
        registerStorageMetaTypes();
        const AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", RIType(1.33), false, FluoParametersList(),
                                           "/data/run");
        const AlgorithmSettings algorithm(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                                          makeDefaultRegularizationSettings(), MipSettings(3, 90));
        m_archive.create((m_dir.path() / "acquisition").string(), MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                         settings, algorithm, HardwareAutofocusSettings(), LOCATION, 0);
        // Archives of this version keep their volumes uncropped.
        storage::AcquisitionIndex index = m_archive.index();
        index.sarnikVersion().setValue("1.7.2.0");
        m_archive.updateIndex(index);
        m_archive.addNewRIVol(archiveVolume()).waitForFinished();
        m_archive.addNewFluoImage(archiveImage(FluoChannel::DAPI)).waitForFinished();
        m_archive.addNewFluoImage(archiveImage(FluoChannel::RFP)).waitForFinished();
        QCoreApplication::processEvents();
        storage::FrameAccessor accessor(&m_archive, Seconds(1.0), false, false);
        m_volume = accessor.riVol();
        m_images = accessor.fluoImages();
        ASSERT_EQ(m_volume.dims(), (framedata::RIVol::Dimensions{SLICES, SIDE, SIDE}));
        ASSERT_EQ(m_images.size(), 2);
        ASSERT_EQ(fluoChannelDisplayName(m_images.lastKey()), "Cy5");
    }

    void TearDown() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StainsManagerTest::TearDown();
    }

    /// Every step that completed until the back-end has no work left.
    std::set<std::string> completedSteps(const LogCapture& log)
    {
        // Installing another scheduler waits for everything the thread pools still run.
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        std::set<std::string> steps;
        const std::string done = "Done running ";
        for (const LogCapture::Line& line : log.matching(done)) {
            const std::size_t from = line.text.find(done) + done.size();
            steps.insert(line.text.substr(from, line.text.find_first_of("\r\n", from) - from));
        }
        return steps;
    }

    IsolatedSettings m_settings;
    TemporaryDir m_dir;
    storage::VolFileManager m_archive;
    framedata::RIVol m_volume;
    FluoImagesMap m_images;
};

/// What a manager emitted, and on which threads.
struct Received
{
    explicit Received(NewStainsManager& manager)
    {
        QObject::connect(&manager, &NewStainsManager::newStainedRIPlane,
                         [this](const framedata::StainedRIPlane& plane) {
                             planes.push_back(plane);
                             threads.insert(QThread::currentThread());
                         });
        QObject::connect(&manager, &NewStainsManager::newStainedRIVol, [this](const framedata::StainedRIVol& volume) {
            volumes.push_back(volume);
            threads.insert(QThread::currentThread());
        });
        QObject::connect(&manager, &NewStainsManager::stainPropertiesChanged,
                         [this](const std::tuple<Stainwise, StainProperties>& entry) {
                             properties[std::get<Stainwise>(entry).id] = std::get<StainProperties>(entry);
                             threads.insert(QThread::currentThread());
                         });
        QObject::connect(&manager, &NewStainsManager::canCreateStainChanged, [this](bool can) {
            canCreate = can;
            threads.insert(QThread::currentThread());
        });
    }

    std::vector<framedata::StainedRIPlane> planes;
    std::vector<framedata::StainedRIVol> volumes;
    std::map<int, StainProperties> properties;
    bool canCreate = false;
    std::set<QThread*> threads;
};

bool anyStartsWith(const std::set<std::string>& steps, const std::string& prefix)
{
    return std::any_of(steps.begin(), steps.end(), [&](const std::string& step) { return step.rfind(prefix, 0) == 0; });
}

struct ModeCase
{
    Mode mode;
    std::vector<std::string> computed;
    std::vector<std::string> notComputed;
};

TEST_F(ArchiveModesTest, EachModeComputesOnlyWhatItShows)
{
    const std::vector<ModeCase> cases{
        {Mode::RI,
         {"RI Rgba", "RI Grad", "slice RI Rgba"},
         {"Stain2D", "Stain3D", "StainProperties", "FluoGetter", "FluoAlpha", "FluoAsVol", "Compose", "Overlay",
          "slice RI Grad"}},
        {Mode::TwoD,
         {"RI Grad", "slice RI Grad", "Stain2D 1", "Stain2D 2", "FluoGetter DAPI", "FluoAlpha RFP", "Compose2D",
          "Overlay2D"},
         {"Stain3D", "StainProperties", "FluoAsVol", "Compose3D", "Compose 3D", "Overlay3D"}},
        {Mode::ThreeD,
         {"RI Grad", "Stain3D 1", "Stain3D 2", "StainProperties 1", "StainProperties 2", "Compose3D no fluo",
          "Overlay3D", "Slice Overlay3D no fluo"},
         {"Stain2D", "slice RI Grad", "Compose2D", "Overlay2D"}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        InspectableStainsManager manager;
        const auto providers = newProviders();
        manager.setDataSource(providers);
        manager.setMode(c.mode);
        manager.insert_stain(stainOf(1, 1.36, 1.41));
        manager.insert_stain(stainOf(2, 1.33, 1.35));
        Received received(manager);

        const ScopedLogLevel trace("Processing", spdlog::level::trace);
        LogCapture log;
        providers.second->setData(m_images);
        providers.first->setData(m_volume);
        ASSERT_TRUE(waitUntil([&] {
            switch (c.mode) {
            case Mode::RI:
                return received.canCreate && !received.planes.empty() && !received.volumes.empty();
            case Mode::TwoD:
                return received.canCreate && !received.planes.empty();
            default:
                return received.canCreate && received.properties.size() == 2 && !received.volumes.empty()
                       && !received.planes.empty();
            }
        }));
        const std::set<std::string> steps = completedSteps(log);
        for (const std::string& step : c.computed) {
            EXPECT_TRUE(steps.count(step)) << "not computed: " << step;
        }
        for (const std::string& prefix : c.notComputed) {
            EXPECT_FALSE(anyStartsWith(steps, prefix)) << "computed: " << prefix;
        }
        EXPECT_EQ(received.threads, std::set<QThread*>{QThread::currentThread()});

        const framedata::StainedRIPlane& plane = received.planes.back();
        EXPECT_EQ(plane.dims(), (framedata::StainedRIPlane::Dimensions{SIDE, SIDE}));
        EXPECT_EQ(plane.annotations().z().value(), SLICES / 2);
        if (c.mode == Mode::TwoD) {
            // The 2D stains are computed on the one slice shown.
            const boost::any alpha = manager.m_frameProcessor->getOutput(manager.step("Stain2D 1"));
            EXPECT_EQ(boost::any_cast<framedata::StainAlphaPlane>(alpha).dims(),
                      (framedata::StainAlphaPlane::Dimensions{SIDE, SIDE}));
        }
        if (c.mode == Mode::ThreeD) {
            EXPECT_GT(received.properties.at(1).voxelCount, 0);
            EXPECT_GT(received.properties.at(2).voxelCount, 0);
            EXPECT_EQ(std::get<StainProperties>(*manager.stainProperties(1)).voxelCount,
                      received.properties.at(1).voxelCount);
            const framedata::StainedRIVol& volume = received.volumes.back();
            EXPECT_EQ(volume.dims(), (framedata::StainedRIVol::Dimensions{SLICES, SIDE, SIDE}));
            EXPECT_EQ(volume.annotations().maxRIGradientValue().value(), manager.m_riGradBounds.second);
        }
        QCoreApplication::processEvents();
    }
}

TEST_F(ArchiveModesTest, AStainPickedFromTheBallCoversItsVoxels)
{
    InspectableStainsManager manager;
    const auto providers = newProviders();
    manager.setDataSource(providers);
    manager.setMode(Mode::ThreeD);
    Received received(manager);
    providers.first->setData(m_volume);
    ASSERT_TRUE(waitUntil([&] { return received.canCreate; }));
    QList<std::array<int, 3>> centre;
    for (int offset = -2; offset <= 2; ++offset) {
        centre.append({SLICES / 2, SIDE / 2 + offset, SIDE / 2});
    }
    manager.createStain(stainWithId(1), centre);
    const StainRegion region = std::get<Stainwise>(*manager.stainProperties(1)).stainRegion;
    std::vector<std::pair<float, float>> values;
    const auto gradient =
        boost::any_cast<framedata::RIGradVol>(manager.m_frameProcessor->getOutput(manager.m_riGradStep));
    for (const auto& voxel : centre) {
        const float2 element = gradient.data()[(voxel[0] * SIDE + voxel[1]) * SIDE + voxel[2]];
        values.emplace_back(element.x, element.y);
    }
    EXPECT_EQ(region, InspectableStainsManager::regionOf(values));
    EXPECT_GT(region.indexMax, 1.39);
    ASSERT_TRUE(waitUntil([&] { return received.properties.count(1) == 1; }));
    EXPECT_GE(received.properties.at(1).voxelCount, 5);
}

} // namespace
} // namespace zv::test
