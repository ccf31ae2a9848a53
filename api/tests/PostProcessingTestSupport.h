#pragma once

// Shared pieces of the post-processing manager's and the connector's tests: acquisitions written
// by storage's test support (a .vol of one location and an .xvol of two), each with two frames: at 0 s a 64 x 64 x 32
// RI volume with DAPI and Cy5 images, at 2 s a volume alone. Also a recorder of the manager's signals and the document
// in a form that ignores the order of a chain's elements.

#include "StainsManagerTestSupport.h"
#include "api/PostProcessingManager.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <json/reader.h>
#include <json/value.h>

#include <boost/filesystem/path.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

constexpr int PP_SLICES = 32;
constexpr int PP_SIDE = 64;
using Seconds = std::chrono::duration<double>;
using Key = PostProcessingManager::Key;

inline const Key RI_KEY{ContentType::RI, FluoChannel::INVALID};
inline Key fluoKey(FluoChannel channel)
{
    return {ContentType::Fluo, channel};
}

/// The frame with fluorescence and the frame without.
inline const Seconds WITH_FLUO(0.0);
inline const Seconds RI_ONLY(2.0);

inline annotations::Annotations ppRecord(const Location& location, int cycle)
{
    return annotations::Annotations(Seconds(2.0 * cycle), location, -1, cycle);
}

/// A ball of 1.33 to 1.40 whose brightness depends on cycle.
inline framedata::RIVol ppVolume(const Location& location, int cycle)
{
    const framedata::RIVol ball = ballVolume(PP_SLICES, PP_SIDE);
    const std::size_t count = static_cast<std::size_t>(PP_SLICES) * PP_SIDE * PP_SIDE;
    auto voxels = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        voxels[i] = ball.data()[i] + 0.001f * static_cast<float>(cycle);
    }
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    PP_SLICES, "water", RIType(1.333), RIType(1.33), RIType(1.401), false, false, 90,
                                    100.0, ppRecord(location, cycle));
    return framedata::RIVol({PP_SLICES, PP_SIDE, PP_SIDE}, std::move(voxels), record);
}

inline framedata::FluoImage ppImage(const Location& location, FluoChannel channel, int cycle)
{
    auto pixels = std::make_unique<unsigned char[]>(PP_SIDE * PP_SIDE);
    for (int i = 0; i < PP_SIDE * PP_SIDE; ++i) {
        pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i % PP_SIDE) * 3 + static_cast<int>(channel));
    }
    const FluoParameters parameters(channel, 1, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0));
    return framedata::FluoImage({PP_SIDE, PP_SIDE}, std::move(pixels),
                                FluoAnnotations(parameters, ppRecord(location, cycle)));
}

/// Reconstruction settings of the archives' volumes, nothing cropped.
inline AlgorithmSettings ppAlgorithm()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(PP_SIDE);
    reconstruction.targetDims().y().setValue(PP_SIDE);
    reconstruction.targetDims().z().setValue(PP_SLICES);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

/// Locations B3 #0 and B3 #1 of the .xvol.
inline Location xvolLocation(int number)
{
    return Location(WellAddress(1, 2, ""), Position(), number, "location", "Location");
}

/// Writes an acquisition through the coordinator and the dispatcher: no location gives a .vol,
/// else an .xvol. Each location gets the two frames.
inline void writeTwoFrames(const boost::filesystem::path& path, const std::vector<Location>& locations)
{
    AcquisitionPlan plan(ppAlgorithm());
    plan.locations = locations;
    plan.timePoints = 2;
    plan.frames = [](const Location& location) {
        return std::vector<DispatchedFrame>{ppVolume(location, 0), ppImage(location, FluoChannel::DAPI, 0),
                                            ppImage(location, FluoChannel::RFP, 0), ppVolume(location, 1)};
    };
    zv::test::writeAcquisition(path, plan);
}

/// Every signal of the manager as one text line, in emission order; the frames it sent.
struct ManagerRecorder
{
    explicit ManagerRecorder(PostProcessingManager& manager)
    {
        QObject::connect(&manager, &PostProcessingManager::modified, &context, [this] { lines.push_back("modified"); });
        QObject::connect(&manager, &PostProcessingManager::appliesProcessingToggled, &context, [this](bool applies) {
            lines.push_back(std::string("appliesProcessingToggled(") + (applies ? "true" : "false") + ")");
        });
        QObject::connect(&manager, &PostProcessingManager::newRiVol, &context, [this](const framedata::RIVol& volume) {
            lines.push_back(volume.data() ? "newRiVol" : "newRiVol(empty)");
            volumes.push_back(volume);
        });
        QObject::connect(&manager, &PostProcessingManager::newFluoImages, &context,
                         [this](const FluoImagesMap& images) {
                             std::string channels;
                             for (FluoChannel channel : images.keys()) {
                                 channels += (channels.empty() ? "" : ",") + fluoChannelDisplayName(channel);
                             }
                             lines.push_back("newFluoImages(" + channels + ")");
                             maps.push_back(images);
                         });
    }

    void clear()
    {
        lines.clear();
        volumes.clear();
        maps.clear();
    }

    /// The connections end with the recorder.
    QObject context;
    std::vector<std::string> lines;
    std::vector<framedata::RIVol> volumes;
    std::vector<FluoImagesMap> maps;
};

/// Runs every event that is due now (timers of zero delay included), without waiting for more.
inline void nextTurn()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Each pipeline's steps by name.
inline std::map<std::string, std::map<std::string, std::string>> chainsOf(const Json::Value& document)
{
    std::map<std::string, std::map<std::string, std::string>> chains;
    for (const std::string& member : document.getMemberNames()) {
        auto& steps = chains[member];
        for (const Json::Value& step : document[member]) {
            steps[step["name"].asString()] = step.toStyledString();
        }
    }
    return chains;
}

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

/// The normalisation step of the RI display: 1.33 to 1.40 onto 0 to 1.
inline const std::array<float, 4> RI_NORMALIZE{1.33f, 1.40f, 0.0f, 1.0f};
inline const std::array<unsigned char, 4> FLUO_NORMALIZE{0, 255, 10, 200};

/// The fixture of the archive tests: the stains manager's (GPU layer, meta-types, thread-pool
/// scheduler) with the storage meta-types and a folder of its own.
class PostProcessingTest : public StainsManagerTest
{
protected:
    void SetUp() override
    {
        StainsManagerTest::SetUp();
        registerStorageMetaTypes();
    }

    void TearDown() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StainsManagerTest::TearDown();
    }

    TemporaryDir m_dir;
};

/// Reaches the stains manager's frame processor, whose sources tell what it is fed.
struct StainsManagerPeek : NewStainsManager
{
    static const processing::FrameProcessor* processorOf(const NewStainsManager& manager)
    {
        return (manager.*(&StainsManagerPeek::m_frameProcessor)).get();
    }
};

} // namespace zv::test
