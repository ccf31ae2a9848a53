#pragma once

// What the wizard tests share: acquisitions written once per test program with storage_testing,
// as an acquisition writes them, opened by a real coordinator; the real post-processing manager;
// helpers that find the pages' widgets by their texts.
//
// The acquisitions (frame c at 2c seconds; RI volumes of 4 x 16 x 16, fluorescence images of
// 16 x 16):
//   ri.vol        10 frames, RI only;
//   channels.vol  4 frames, RI with DAPI and OFP (channels 0 and 2) each;
//   single-ri.vol, single-dapi.vol, single-mixed.vol  one frame: RI, DAPI, RI with DAPI;
//   empty.vol     no frame, as an acquisition stopped before its first frame leaves it;
//   three.xvol    B3 #0 and B3 #1 with 2 RI frames each, C5 #0 in an area with a 3 x 3 grid scan
//                 and no frame;
//   chain.xvol    B3 #0, B3 #1 and C5 #0 (wells named) with 4 RI frames each, the file of B3 #1
//                 removed; complete/chain.xvol with every file; two-lost.xvol the same with the
//                 file of B3 #0 removed as well; all-lost.xvol with every file removed.

#include <export_core/Exporter.h>

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::export_core::gui::test {

using Seconds = std::chrono::duration<double>;

inline constexpr int SLICES = 4;
inline constexpr int SIDE = 16;
inline constexpr int WAIT_MS = 60000;

inline boost::filesystem::path native(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

inline annotations::Annotations recordOf(const Location& location, int cycle, int gridscan = -1)
{
    return zv::test::frameRecordOf(location, cycle, gridscan);
}

inline framedata::RIVol volumeOf(const Location& location, int cycle, int gridscan = -1)
{
    return zv::test::patternedVolume(location, cycle, SLICES, SIDE, 1.33, 1.40 + 0.002 * cycle, gridscan);
}

inline framedata::FluoImage imageOf(const Location& location, FluoChannel channel, int cycle)
{
    return zv::test::patternedFluoImage(location, channel, cycle, SIDE);
}

/// Reconstruction settings that keep the volumes whole.
inline AlgorithmSettings uncropped()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(SIDE);
    reconstruction.targetDims().y().setValue(SIDE);
    reconstruction.targetDims().z().setValue(SLICES);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

/// What one frame holds.
struct FrameContent
{
    bool ri = true;
    std::vector<FluoChannel> channels;
};

inline std::vector<zv::test::DispatchedFrame> framesOf(const Location& location, int count, const FrameContent& content)
{
    std::vector<zv::test::DispatchedFrame> frames;
    for (int cycle = 0; cycle < count; ++cycle) {
        if (content.ri)
            frames.emplace_back(volumeOf(location, cycle));
        for (FluoChannel channel : content.channels)
            frames.emplace_back(imageOf(location, channel, cycle));
    }
    return frames;
}

inline Location namedLocation(int x, int y, const char* well, int n)
{
    return Location(WellAddress(x, y, well), Position(), n, "location", "Location");
}

inline Location b3First()
{
    return namedLocation(1, 2, "B3", 0);
}

inline Location b3Second()
{
    return namedLocation(1, 2, "B3", 1);
}

inline Location c5()
{
    return namedLocation(2, 4, "C5", 0);
}

inline LocationList listOf(const std::vector<Location>& locations)
{
    LocationList list;
    for (const Location& location : locations)
        list.push_back(location);
    return list;
}

/// Sets the slice count of a stains manager, as a volume of that many slices would.
struct StainsSlices : NewStainsManager
{
    static void set(NewStainsManager& manager, int slices) { manager.*(&StainsSlices::m_sliceCount) = slices; }
};

/// The widget of type W among the descendants of parent whose text is text; fails the test when
/// there is none.
template <typename W>
W* widgetWithText(const QWidget& parent, const QString& text)
{
    for (W* widget : parent.findChildren<W*>()) {
        if (widget->text() == text)
            return widget;
    }
    ADD_FAILURE() << "no widget with the text \"" << text.toStdString() << "\"";
    return nullptr;
}

inline QAbstractButton* buttonWithText(const QWidget& parent, const QString& text)
{
    return widgetWithText<QAbstractButton>(parent, text);
}

/// A click on the button's indicator, where a radio button takes it whatever its width.
inline void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

/// The texts of the buttons that are not hidden, in creation order.
inline std::vector<std::string> shownButtons(const QWidget& parent)
{
    std::vector<std::string> texts;
    for (QAbstractButton* button : parent.findChildren<QAbstractButton*>())
        if (!button->isHidden())
            texts.push_back(button->text().toStdString());
    return texts;
}

class WizardTest : public zv::test::GpuFixture
{
protected:
    static void SetUpTestSuite()
    {
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        if (!s_files)
            s_files = std::make_unique<zv::test::TemporaryDir>();
    }

    static boost::filesystem::path volOf(const std::string& name, int frames, const FrameContent& content)
    {
        const boost::filesystem::path path = native(s_files->path() / name);
        if (!boost::filesystem::exists(path)) {
            zv::test::AcquisitionPlan plan(uncropped());
            plan.timePoints = frames;
            plan.frames = [frames, content](const Location& location) { return framesOf(location, frames, content); };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    static boost::filesystem::path riVol() { return volOf("ri.vol", 10, FrameContent{}); }
    static boost::filesystem::path channelsVol()
    {
        return volOf("channels.vol", 4, FrameContent{true, {FluoChannel::DAPI, FluoChannel::OFP}});
    }
    static boost::filesystem::path singleRiVol() { return volOf("single-ri.vol", 1, FrameContent{}); }
    static boost::filesystem::path singleDapiVol()
    {
        return volOf("single-dapi.vol", 1, FrameContent{false, {FluoChannel::DAPI}});
    }
    static boost::filesystem::path singleMixedVol()
    {
        return volOf("single-mixed.vol", 1, FrameContent{true, {FluoChannel::DAPI}});
    }

    static boost::filesystem::path emptyVol()
    {
        const boost::filesystem::path path = native(s_files->path() / "empty.vol");
        if (!boost::filesystem::exists(path)) {
            zv::test::AcquisitionPlan plan(uncropped());
            plan.timePoints = 1;
            plan.frames = [](const Location&) { return std::vector<zv::test::DispatchedFrame>(); };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    static boost::filesystem::path threeXvol()
    {
        const boost::filesystem::path path = native(s_files->path() / "three" / "three.xvol");
        if (!boost::filesystem::exists(path)) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {b3First(), b3Second(), c5()};
            plan.areas = {zv::test::areaOf(1, 0, 1, 7, 1), zv::test::areaOf(2, 0, 2, 7, 9)};
            plan.timePoints = 2;
            plan.frames = [](const Location& location) {
                if (location.quickID() == c5().quickID())
                    return std::vector<zv::test::DispatchedFrame>();
                return framesOf(location, 2, FrameContent{});
            };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    /// The chain .xvol in a folder of its own, without the files of the locations given.
    static boost::filesystem::path chainXvol(const std::string& folder, const std::vector<Location>& removed)
    {
        const boost::filesystem::path path = native(s_files->path() / folder / "chain.xvol");
        if (!boost::filesystem::exists(path)) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {b3First(), b3Second(), c5()};
            plan.areas = {zv::test::areaOf(1, 0, 1, 7, 1), zv::test::areaOf(2, 0, 2, 7, 1)};
            plan.timePoints = 4;
            plan.frames = [](const Location& location) { return framesOf(location, 4, FrameContent{}); };
            zv::test::writeAcquisition(path, plan);
            if (::testing::Test::HasFatalFailure())
                return path;
            storage::OpenedFilesCoordinator reader;
            EXPECT_TRUE(reader.load(path));
            const storage::AssayIndex index = reader.mainXvolFile().index();
            for (const storage::VolMetaData& vol : index.volMetaData()) {
                for (const Location& location : removed)
                    if (vol.location().quickID() == location.quickID())
                        boost::filesystem::remove(path.parent_path() / vol.filename().value());
            }
            reader.close(false);
        }
        return path;
    }

    static boost::filesystem::path chainXvol() { return chainXvol("chain", {b3Second()}); }
    static boost::filesystem::path twoLostXvol() { return chainXvol("two-lost", {b3First(), b3Second()}); }
    static boost::filesystem::path allLostXvol() { return chainXvol("all-lost", {b3First(), b3Second(), c5()}); }

    void SetUp() override
    {
        zv::test::GpuFixture::SetUp();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        // Every test starts without remembered choices.
        QSettings().remove(QStringLiteral("Export"));
        m_manager = std::make_unique<PostProcessingManager>();
        // As the application's manager knows it once it has shown a volume of the acquisition.
        StainsSlices::set(m_manager->stainsManager(), SLICES);
    }

    void TearDown() override
    {
        m_manager.reset();
        if (m_coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            m_coordinator.close(false);
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        zv::test::GpuFixture::TearDown();
    }

    /// The application's coordinator opens path.
    void open(const boost::filesystem::path& path)
    {
        ASSERT_FALSE(HasFatalFailure()) << "the acquisition was not written";
        if (m_coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            m_coordinator.close(false);
        ASSERT_TRUE(m_coordinator.load(path));
    }

    std::unique_ptr<Exporter> locationExporter(const std::vector<Location>& preselection = {})
    {
        return std::make_unique<Exporter>(m_coordinator, *m_manager, listOf(preselection));
    }

    std::unique_ptr<Exporter> renderingExporter(int currentFrame, std::pair<int, int> range = {-1, -1})
    {
        return std::make_unique<Exporter>(m_coordinator, *m_manager, currentFrame, Rendering::RenderingParams{}, range);
    }

    inline static std::unique_ptr<zv::test::TemporaryDir> s_files;
    storage::OpenedFilesCoordinator m_coordinator;
    std::unique_ptr<PostProcessingManager> m_manager;
    zv::test::TemporaryDir m_out;
};

} // namespace zv::export_core::gui::test
