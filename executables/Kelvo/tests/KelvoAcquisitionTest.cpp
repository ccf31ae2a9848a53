// Kelvo started as the README's run command starts it, on the emulated ZV-K2 whose camera the
// optical bench renders: a fresh user's first set-up of refractive-index shots, started from the
// scripted front end (tests/scenario) through the real bridges, is calibrated, acquired and
// stored, and the stored volume shows the emulated dish's cells where the stage stood. A program
// of its own: the case runs a full calibration.

#include "KelvoScenario.h"
#include "KelvoTesting.h"

#include <appentry/testing/ShotFidelity.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace zv::app::test {
namespace {

using namespace std::chrono_literals;

/// The stage's position the scripted page told last ("stage at <x> <y> <z>"), if any.
std::optional<std::array<double, 3>> toldStagePosition(const std::string& output)
{
    const std::string tag = "SCENARIO stage at ";
    const std::size_t at = output.rfind(tag);
    if (at == std::string::npos)
        return std::nullopt;
    std::istringstream words(output.substr(at + tag.size(), output.find('\n', at) - at - tag.size()));
    std::array<double, 3> position{};
    if (!(words >> position[0] >> position[1] >> position[2]))
        return std::nullopt;
    return position;
}

/// The location files of the archive at xvol.
std::vector<fs::path> locationFiles(const fs::path& xvol)
{
    std::vector<fs::path> found;
    const fs::path folder = xvol.parent_path() / (xvol.stem().string() + "_vol_files");
    if (!fs::is_directory(folder))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".vol")
            found.push_back(entry.path());
    return found;
}

TEST(KelvoBenchAcquisitionTest, AFreshUsersRefractiveIndexSetUpStoresTheDishsCellsWhereTheStageStood)
{
    const UserHome home;
    const fs::path publicFolder = home.root() / "public";
    installStubUpdater(publicFolder, home.root() / "updater-started.txt");
    const fs::path xvol = home.root() / "first.xvol";
    ASSERT_TRUE(storeSetUp(home, "First", xvol, 1, 1s, Shots::RefractiveIndex));
    // The user finds the dish's cells by eye where the emulated instrument has them in focus, 100 um
    // below the stage's origin, then sets the focus there.
    const ScenarioPage page(home.root() / "page", "First", -100.0);
    ASSERT_TRUE(page.serving()) << page.output();
    // The README's run command of the analysis application; a GPU able to run the advanced
    // reconstruction (no warning box in the way).
    const QStringList readme{"--zv",     "ZVK2", "--stage=MOCK", "--fluo=MOCK", "--mock_data", ZV_BENCH_MOCKDATA,
                             "--verbose"};
    const std::map<QString, QString> environment{{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                                                 {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"}};
    KelvoProcess kelvo(home, readme + QStringList{"--frontendUrl", page.url("acquire")}, environment);
    ASSERT_TRUE(kelvo.started());
    ASSERT_TRUE(kelvo.waitForOutput("The emulated ZV-K2 renders its camera from the optical bench")) << kelvo.output();
    const auto shown = kelvo.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Splash) == 0
               && countOf(withoutDebuggingWindow(windows), Window::Kind::Normal) == 1;
    });
    ASSERT_TRUE(shown) << kelvo.output();
    ASSERT_TRUE(waitForStep(kelvo, "acquisition started", 120s)) << kelvo.output();
    // The run begins with the instrument's full calibration; the microscope's error, when it fails,
    // ends the wait at once.
    ASSERT_TRUE(kelvo.waitForOutput(
        [](const std::string& output) {
            return output.find("SCENARIO image cycle 0 RI") != std::string::npos
                   || output.find("SCENARIO error ") != std::string::npos
                   || output.find("SCENARIO FAILED") != std::string::npos;
        },
        240s))
        << kelvo.output();
    ASSERT_EQ(kelvo.output().find("SCENARIO error "), std::string::npos)
        << "the run failed with the microscope's error:\n"
        << kelvo.output();
    ASSERT_TRUE(waitForStep(kelvo, "image cycle 0 RI")) << kelvo.output();
    ASSERT_TRUE(waitForStep(kelvo, "stage at ")) << kelvo.output();
    ASSERT_TRUE(waitForStep(kelvo, "acquisition ended", 120s)) << kelvo.output();
    const std::string output = kelvo.output();
    const std::optional<std::array<double, 3>> stage = toldStagePosition(output);
    ASSERT_TRUE(stage) << output;

    ASSERT_TRUE(clickCloseButton(*firstOf(withoutDebuggingWindow(*shown), Window::Kind::Normal)));
    EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.output().find("SCENARIO FAILED"), std::string::npos) << kelvo.output();
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));

    // The one location's volume against the dish where the stage stood, on the volume's grid.
    const std::vector<fs::path> vols = locationFiles(xvol);
    ASSERT_EQ(vols.size(), 1u) << xvol;
    const ShotFidelity fidelity = scoreRunBenchShot(vols.front(), ZvModel::ZVK2, *stage);
    SCOPED_TRACE(fidelity.describe());
    std::cout << "stage at " << (*stage)[0] << " " << (*stage)[1] << " " << (*stage)[2] << " m: " << fidelity.describe()
              << std::endl;
    EXPECT_GE(fidelity.correlation, 0.7);
    // Cells in view, standing out of the medium with a good part of their index step.
    EXPECT_GT(fidelity.cellVoxels, 1000u);
    EXPECT_GT(fidelity.storedContrast, 0.4 * fidelity.sampleContrast);
    // The medium stays the medium away from them.
    EXPECT_NEAR(fidelity.storedMedium, fidelity.medium, 0.002);
}

} // namespace
} // namespace zv::app::test
