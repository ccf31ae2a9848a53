// 3D renderings of the 7-frame acquisition drawn off screen through the X display (software
// OpenGL), read back with PIL and tifffile; movies of them decoded by the real ffmpeg.

#include "ExportArchiveSupport.h"
#include "MovieSupport.h"
#include "RenderingView.h"

#include <export_core/ExportApi.h>
#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>

#include <rendering/RIRenderer.h>
#include <algochain/Stainwise.h>
#include <processing/backend/DataProvider.h>
#include <storage/vol_files/index/AcquisitionComputables.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkCamera.h>
#include <vtkNew.h>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zv::export_core::test {

namespace {

using RenderingExport = ExportArchiveTest;

} // namespace

TEST_F(RenderingExport, PicturesAreOpaqueSquaresTheTiffUpsideDownAndTheCameraIsTakenOnce)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    const std::filesystem::path png = out.path() / "png";
    const std::filesystem::path tiff = out.path() / "tiff";
    {
        Process process(renderingOver(png, 0, 0, FormatOptions::Choice::PNG, view.params()), source(), *m_manager);
        // The view's camera moves once the export has started: the picture keeps the first state.
        view.camera()->Azimuth(90.0);
        view.camera()->Zoom(3.0);
        ProcessRecorder recorder(process);
        runExport(process, recorder);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
        ASSERT_EQ(recorder.paths.size(), 1u);
    }
    view.camera()->Zoom(1.0 / 3.0);
    view.camera()->Azimuth(-90.0);
    {
        Process process(renderingOver(tiff, 0, 0, FormatOptions::Choice::TiffRGBA, view.params()), source(),
                        *m_manager);
        ProcessRecorder recorder(process);
        runExport(process, recorder);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
    }
    const std::string picture = (png / "frame0001").string();
    const std::string page = (tiff / "frame0001").string();
    ASSERT_TRUE(std::filesystem::is_regular_file(picture));
    ASSERT_TRUE(std::filesystem::is_regular_file(page));

    const QJsonObject described = readPictures({"describe", picture});
    EXPECT_EQ(described.value("width").toInt(), PICTURE_SIDE);
    EXPECT_EQ(described.value("height").toInt(), PICTURE_SIDE);
    EXPECT_EQ(described.value("mode").toString(), "RGBA");
    EXPECT_EQ(described.value("minAlpha").toInt(), 255);
    // Not a blank picture: the volume is drawn on the white background.
    EXPECT_LT(described.value("mean").toDouble(), 254.5);

    const QJsonObject compared = readPictures({"mirrored", picture, page});
    EXPECT_EQ(compared.value("shape").toArray(), (QJsonArray{PICTURE_SIDE, PICTURE_SIDE, 4}));
    EXPECT_TRUE(compared.value("mirrored").toBool());
    EXPECT_FALSE(compared.value("same").toBool());
}

TEST_F(RenderingExport, AStainedRenderingShowsTheStainsOfTheApplicationsManager)
{
    // The application's manager has shown the first frame's volume and holds one stain of it.
    const PostProcessingManager::Providers providers{std::make_shared<processing::DataProvider>(),
                                                     std::make_shared<processing::DataProvider>()};
    m_manager->setDataProviders(providers);
    NewStainsManager& stains = m_manager->stainsManager();
    stains.setMode(NewStainsManager::Mode::ThreeD);
    bool canCreate = stains.canCreateStain();
    QObject::connect(&stains, &NewStainsManager::canCreateStainChanged, &stains,
                     [&canCreate](bool can) { canCreate = can; });
    providers.first->setData(boost::any(volumeOf(defaultLocation(), 0)));
    ASSERT_TRUE(zv::test::waitUntil([&canCreate] { return canCreate; }, std::chrono::milliseconds(WAIT_MS)));
    QList<std::array<int, 3>> voxels;
    for (int offset = -2; offset <= 2; ++offset)
        voxels.append({SLICES / 2, SIDE / 2 + offset, SIDE / 2});
    Stainwise stain;
    stain.id = 1;
    stains.createStain(stain, voxels);
    ASSERT_TRUE(stains.hasVisibleStains());

    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    Process process(
        renderingOver(out.path(), 0, 0, FormatOptions::Choice::PNG, view.params(), ContentType::Staining3DRendering),
        source(), *m_manager);
    ProcessRecorder recorder(process);
    runExport(process, recorder);
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
    const std::string picture = (out.path() / "frame0001").string();
    ASSERT_TRUE(std::filesystem::is_regular_file(picture));
    const QJsonObject described = readPictures({"describe", picture});
    EXPECT_EQ(described.value("width").toInt(), PICTURE_SIDE);
    EXPECT_EQ(described.value("height").toInt(), PICTURE_SIDE);
    EXPECT_EQ(described.value("minAlpha").toInt(), 255);
}

TEST_F(RenderingExport, RenderingOptionsOfAnotherContentFailAtConstruction)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    zv::test::LogCapture log;
    const std::string message =
        "export3DRendering only makes sense for ContentTypes RI3DRendering and Staining3DRendering";
    try {
        Process process(renderingOver(out.path(), 0, 0, FormatOptions::Choice::PNG, view.params(), ContentType::RI),
                        source(), *m_manager);
        ADD_FAILURE() << "constructed";
    } catch (const LogicError& error) {
        EXPECT_EQ(error.what(), message);
    }
    ASSERT_EQ(log.matching(message).size(), 1u);
    EXPECT_NE(log.matching(message).front().text.find("ExportRendering"), std::string::npos);
    EXPECT_EQ(log.matching(message).front().level, spdlog::level::err);
}

TEST_F(RenderingExport, TheDisplayRangeRunsFromTheMediumToTheGlobalMaximumOrFromZeroBelowIt)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    storage::AcquisitionIndex index = source().index();
    const double maximum = index.computables().globalRiMaximum().value();
    const struct
    {
        double medium;
        double lower;
    } cases[] = {{1.333, 1.333}, {maximum + 0.5, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        index.acquisitionSettings().mountingMediumRI().setValue(RIType(c.medium));
        source().updateIndex(index);
        zv::test::ScopedLogLevel debug{"Export", spdlog::level::debug};
        zv::test::LogCapture log;
        Process process(renderingOver(out.path(), 0, 0, FormatOptions::Choice::PNG, view.params()), source(),
                        *m_manager);
        process.engine().export3DRendering();
        const auto lines = log.matching("display range");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines.front().text.find(fmt::format("display range {} to {}", c.lower, maximum)), std::string::npos)
            << lines.front().text;
    }
}

TEST_F(RenderingExport, AMovieOfRenderingsStartsWithTheFirstPicture)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    Process process(renderingOver(out.path(), 0, 3, FormatOptions::Choice::AVI, view.params(),
                                  ContentType::RI3DRendering, "{Prefix}.avi"),
                    source(), *m_manager);
    ProcessRecorder recorder(process);
    // The pictures are written on this thread, one frame after another: when the second is
    // announced, the first is complete and is kept for the comparison.
    std::vector<boost::filesystem::path> frames;
    const std::filesystem::path first = out.path() / "first.png";
    const std::filesystem::path second = out.path() / "second.png";
    QObject::connect(
        &process, &Process::exportingTo, &process,
        [&](const boost::filesystem::path& path) {
            if (path.extension() != ".png")
                return;
            frames.push_back(path);
            if (frames.size() == 2)
                std::filesystem::copy_file(frames[0].string(), first);
            if (frames.size() == 3)
                std::filesystem::copy_file(frames[1].string(), second);
        },
        Qt::DirectConnection);
    runExport(process, recorder);
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finalizing", "finished true"}));
    EXPECT_EQ(frames.size(), 4u);

    const std::filesystem::path movie = out.path() / "p.avi";
    const QJsonObject stream = probeMovie(movie);
    EXPECT_EQ(stream.value("codec_name").toString(), "h264");
    EXPECT_EQ(stream.value("width").toInt(), PICTURE_SIDE);
    EXPECT_EQ(stream.value("height").toInt(), PICTURE_SIDE);
    EXPECT_EQ(stream.value("nb_read_frames").toString().toInt(), 50);

    const std::filesystem::path decoded = out.path() / "decoded.png";
    ASSERT_TRUE(decodeFirstFrame(movie, decoded));
    const QJsonObject difference = readPictures({"difference", first.string(), decoded.string()});
    EXPECT_TRUE(difference.value("sameSize").toBool());
    // The codec is lossy: a few levels on average.
    EXPECT_LT(difference.value("mean").toDouble(), 4.0);
    EXPECT_GE(difference.value("mean").toDouble(), 0.0);
}

TEST_F(RenderingExport, ACancellationEndsTheWaitOfAFrameWhosePictureIsNotDrawnYet)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    zv::test::LogCapture log;
    Process process(renderingOver(out.path(), 0, 3, FormatOptions::Choice::PNG, view.params()), source(), *m_manager);
    ProcessRecorder recorder(process);
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    // This thread serves no events until the run is over, so the first picture is never drawn
    // while the frame waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!log.contains("frame 0 picture queued") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(log.contains("frame 0 picture queued"));
    process.cancel();
    run.waitForFinished();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"cancelled", "finished false"}));
    // The queued picture, run at last, does nothing.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(RenderingExport, DestroyingTheGuardOnTheProcessThreadWaitsWhileThePicturesAreDrawn)
{
    View view(volumeOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    Api api(m_coordinator, *m_manager);
    std::unique_ptr<Api::ProcessAndGuard> run =
        api.doExport(renderingOver(out.path(), 0, 1, FormatOptions::Choice::PNG, view.params()));
    // The pictures are drawn on this thread, whose events the guard's wait serves.
    run.reset();
    EXPECT_TRUE(std::filesystem::is_regular_file(out.path() / "frame0001"));
    EXPECT_TRUE(std::filesystem::is_regular_file(out.path() / "frame0002"));
}

} // namespace zv::export_core::test
