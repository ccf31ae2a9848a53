// Sarnik started as the README's run command starts it, on the emulated ZV-K4 whose camera the
// optical bench renders: a single shot of the refractive index from the panel is calibrated,
// reconstructed, shown and saved, and the saved volume shows the emulated dish's cells where the
// stage rests. A program of its own: the case runs a full calibration.

#include "SarnikProcess.h"

#include <appentry/testing/ShotFidelity.h>
#include <hardware/stage/PriorTransactions.h>

#include <storage/vol_files/VolArchive.h>

#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <optional>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;

TEST(SarnikCalibratedShotTest, TheRunCommandsSingleShotIsCalibratedReconstructedShownAndSaved)
{
    const UserHome home;
    const fs::path vol = home.root() / "shots" / "calibrated.vol";
    fs::create_directories(vol.parent_path());
    // The views' mouse tips are translucent windows of their own, which a picture of the main
    // window alone shows black over the volume: the kept picture is taken without them.
    fs::create_directories(home.settingsFile("Sarnik").parent_path());
    std::ofstream(home.settingsFile("Sarnik")) << "[MainWindow]\nHelpDisplay=false\n";
    // The README's run command: the ZV-K4 with its LED source and stage emulated.
    const QStringList readme{"--zv", "ZVK4",        "--fluo",          "MOCK",     "--stage",
                             "MOCK", "--mock_data", ZV_BENCH_MOCKDATA, "--verbose"};
    // The run command's own GPU: the harness's small one (which the start-up warns about) removed.
    SarnikProcess sarnik(home, readme, {{"ZV_GPU_DEVICES", QString()}});
    ASSERT_TRUE(sarnik.started());
    ASSERT_TRUE(sarnik.waitForOutput("The emulated ZV-K4 renders its camera from the optical bench"))
        << sarnik.output();
    ASSERT_TRUE(sarnik.waitForOutput("Microscope controls enabled: true")) << sarnik.output();
    // The window, without a box in the way: the run command's GPU (the host GPU layer's default
    // device) runs the advanced reconstruction, so no warning comes three seconds after the start,
    // and this model calls for no motorised-stage box.
    const auto largest = [](const std::vector<Window>& windows) {
        std::optional<Window> found;
        for (const Window& window : windows)
            if (window.kind == Window::Kind::Normal && (!found || window.width > found->width))
                found = window;
        return found;
    };
    const auto shown =
        sarnik.waitForWindows([&largest](const std::vector<Window>& windows) { return largest(windows).has_value(); });
    ASSERT_TRUE(shown) << sarnik.output();
    const Window main = *largest(*shown);

    // The panel's single-shot button; the set-up as it comes (the refractive index, no channel).
    ASSERT_TRUE(clickAt(main, 57, 598));
    const auto setup = waitForTitled(sarnik, "Single Shot");
    ASSERT_TRUE(setup) << sarnik.output();
    EXPECT_TRUE(clickAt(*setup, 280, 202));
    ASSERT_TRUE(saveAcquisitionAs(sarnik, vol.string()));

    // The shot begins with the instrument's full calibration.
    ASSERT_TRUE(sarnik.waitForOutput("Acquisition finished", 240s)) << sarnik.output();
    const std::string acquired = sarnik.output();
    // Calibrated: the full calibration passed its final check.
    EXPECT_NE(acquired.find("Full calibration.................... done."), std::string::npos) << acquired;
    EXPECT_NE(acquired.find("Device is calibrated"), std::string::npos) << acquired;
    EXPECT_EQ(acquired.find("Error during calibration"), std::string::npos) << acquired;
    EXPECT_EQ(acquired.find("Calibration fails"), std::string::npos) << acquired;
    // The window with its frame, as the README's Run section shows it: the shot is saved once its
    // volume is shown.
    ASSERT_TRUE(sarnik.waitForOutput("Saving file at " + vol.string(), 120s)) << sarnik.output();
    const QImage shot = grabSettledWindow(main, 30s);
    ASSERT_FALSE(shot.isNull());
    const fs::path picture = fs::path(ZV_BENCH_MOCKDATA).parent_path() / "run" / "sarnik-single-shot.png";
    fs::create_directories(picture.parent_path());
    EXPECT_TRUE(shot.save(QString::fromStdString(picture.string()), "PNG")) << picture;

    // Closed as a user closes it, once the window's own save is over: the menu bar's close
    // button (a first close asks nothing).
    ASSERT_TRUE(waitForTheSaveAtTheEnd(sarnik));
    ASSERT_TRUE(clickAt(main, main.width - 17, 14));
    EXPECT_EQ(sarnik.waitForExit(120s), 0) << describe(sarnik.visibleWindows()) << sarnik.output();
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));

    // One frame with its reconstructed volume.
    ASSERT_TRUE(fs::is_regular_file(vol));
    {
        storage::VolArchive archive(boost::filesystem::path(vol.string()));
        archive.open(storage::READ_ONLY);
        ASSERT_EQ(archive.frameCount(), 1u);
        const auto time = archive.indexToFrame(0);
        ASSERT_TRUE(archive.hasFrameData<framedata::RIVol>(time));
        EXPECT_FALSE(archive.framesContent(time).reconstructionFailed().value());
        // The run commands' geometry: 96 planes of 64 x 64, refractive indices about the
        // medium's.
        const framedata::RIVol volume = archive.defaultFrameData<framedata::RIVol>(time);
        const auto dims = volume.dims();
        ASSERT_EQ(dims.size(), 3u);
        EXPECT_EQ(dims[0], 96u);
        EXPECT_EQ(dims[1], 64u);
        EXPECT_EQ(dims[2], 64u);
        const std::size_t count = static_cast<std::size_t>(dims[0]) * dims[1] * dims[2];
        const auto [lowest, highest] = std::minmax_element(volume.data(), volume.data() + count);
        EXPECT_GT(*lowest, 1.0f);
        EXPECT_LT(*highest, 2.0f);
        EXPECT_LT(*lowest, *highest);
        archive.close(false);
    }

    // The shot is taken where the stage rests once started, at its park; scored on the stored
    // volume's own grid.
    const Position& park = devices::parkPosition();
    const ShotFidelity fidelity = scoreRunBenchShot(
        vol, ZvModel::ZVK4, {park.coord(Axis::X).count(), park.coord(Axis::Y).count(), park.coord(Axis::Z).count()});
    SCOPED_TRACE(fidelity.describe());
    std::cout << fidelity.describe() << std::endl;
    EXPECT_GE(fidelity.correlation, 0.7);
    // Cells in view, standing out of the medium with a good part of their index step.
    EXPECT_GT(fidelity.cellVoxels, 1000u);
    EXPECT_GT(fidelity.storedContrast, 0.4 * fidelity.sampleContrast);
    // The medium stays the medium away from them.
    EXPECT_NEAR(fidelity.storedMedium, fidelity.medium, 0.002);
}

} // namespace
} // namespace zv::app::test
