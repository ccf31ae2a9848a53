// Kelvo started as a user starts it: each case a real process on an X display of its own with a
// user of its own; the program's console, log, windows and exit code are what the cases read. The
// installed updater is a stub that records how it was started. The scripted runs load their front
// end in developer mode from a page of the test's own (tests/scenario) on 127.0.0.1, which drives
// the instrument through the real bridges and tells its steps in the program's log.

#include "KelvoScenario.h"
#include "KelvoTesting.h"

#include <appentry/testing/AppProcess.h>
#include <appentry/testing/StartWithoutDisplay.h>

#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <networking/LocalApi.h>
#include <storage/definitions/SetupMetadataIo.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/WaitForFile.h>

#include <QFile>
#include <QSettings>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;

/// The emulated ZV-K2 (model 4) on the optical bench's mock data, every log line on the console.
const QStringList INSTRUMENT{"--zv", "ZVK2", "--stage=OFF", "--mock_data", ZV_BENCH_MOCKDATA, "--verbose"};

/// A small .vol of two time points.
fs::path writeVol(const fs::path& path)
{
    zv::test::writeAcquisition(boost::filesystem::path(path.string()), zv::test::volumeSeries(2));
    return path;
}

/// The status line of a GET of the local API's information with token.
std::string apiInfoStatus(quint16 port, const std::string& token)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(30000))
        return {};
    socket.write(QByteArray("GET ") + zv::networking::local_api::API_INFO + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 + zv::networking::local_api::TOKEN_HEADER + ": " + QByteArray::fromStdString(token)
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(30000))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n")).toStdString();
}

/// The record of the last acquisition in the user's settings of Kelvo: (finished, file).
std::pair<bool, std::string> lastAcquisitionRecord(const UserHome& home)
{
    const QSettings settings(QString::fromStdString(home.settingsFile("Kelvo").string()), QSettings::IniFormat);
    return {settings.value(QStringLiteral("acquisition/lastAcquisitionFinished"), true).toBool(),
            settings.value(QStringLiteral("acquisition/lastAcquisitionFile")).toString().toStdString()};
}

TEST(KelvoExitsTest, AnUnknownOptionEndsWithOneBeforeTheInstrumentWithTheLogAndDiagnostics)
{
    // The accept-all flag and Qt's own help, which this program does not honour, are unknown too.
    for (const char* option : {"--noSuchOption", "--acceptAllZvModels", "--help-all"}) {
        SCOPED_TRACE(option);
        const UserHome home;
        ASSERT_FALSE(fs::exists(home.dataFolder().parent_path()));
        KelvoProcess kelvo(home, {QString::fromLatin1(option), "--zv", "ZVK2"});
        ASSERT_TRUE(kelvo.started());
        EXPECT_EQ(kelvo.waitForExit(), 1) << kelvo.output();
        EXPECT_TRUE(fs::is_directory(home.crashFolder()));
        const std::string log = kelvo.log();
        EXPECT_NE(log.find("Zvk1 version "), std::string::npos) << log;
        // Nothing of the instrument was started, no window built.
        EXPECT_EQ(log.find("[Devices"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Hardware"), std::string::npos) << log;
        EXPECT_EQ(log.find("RAM usage after system is setup"), std::string::npos) << log;
        std::size_t logs = 0;
        std::size_t diagnostics = 0;
        for (const auto& entry : fs::directory_iterator(home.logFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Kelvo_", 0) != 0)
                continue;
            logs += entry.path().extension() == ".log" ? 1 : 0;
            diagnostics += entry.path().extension() == ".diag" ? 1 : 0;
        }
        EXPECT_EQ(logs, 1u);
        EXPECT_EQ(diagnostics, 1u);
    }
}

TEST(KelvoExitsTest, AFileToOpenThatIsMissingOrAFolderIsToldOnTheConsoleAndInTheLogThenEndsWithOne)
{
    const UserHome home;
    const fs::path missing = home.dataFolder().parent_path() / "no such acquisition.xvol";
    const fs::path folder = fs::temp_directory_path();
    struct Row
    {
        const char* name;
        fs::path path;
        std::string text;
    };
    const Row rows[] = {
        {"missing", missing,
         missing.string() + " given on the command line cannot be opened: No such file or directory"},
        {"a folder", folder, folder.string() + " given on the command line cannot be opened: it is not a file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KelvoProcess kelvo(home, {QString::fromStdString(row.path.string()), "--zv", "ZVK2"});
        ASSERT_TRUE(kelvo.started());
        EXPECT_EQ(kelvo.waitForExit(), 1) << kelvo.output();
        EXPECT_NE(kelvo.output().find(row.text), std::string::npos) << kelvo.output();
        const std::string log = kelvo.log();
        EXPECT_NE(log.find(row.text), std::string::npos) << log;
        EXPECT_EQ(log.find("[Devices"), std::string::npos) << log;
    }
}

TEST(KelvoExitsTest, HelpPrintsTheUsageAndEndsWithZeroBeforeTheInstrument)
{
    const UserHome home;
    KelvoProcess kelvo(home, {"--help", "--zv", "ZVK2"});
    ASSERT_TRUE(kelvo.started());
    EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
    const std::string output = kelvo.output();
    for (const char* expected : {"Usage: ", "-h, --help", "--zv", "--frontendUrl"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << " in\n" << output;
    EXPECT_EQ(output.find("Unknown option"), std::string::npos) << output;
    // A terminal's width, each option's names whole on a line.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
    for (const char* names : {"\n  --blp, --backendListeningPort <backendListeningPort>\n",
                              "\n  -u, --frontendUrl <frontendUrl>\n", "\n  --zv <zv> "})
        EXPECT_NE(output.find(names), std::string::npos) << names << " in\n" << output;
    // Only what this program honours: the models it accepts, no accept-all flag (it accepts its
    // own models whatever the flag says).
    EXPECT_NE(output.find("[ON][OFF][ZVK1][ZVK2][ZVK6]"), std::string::npos) << output;
    for (const char* offered : {"ZVK4", "acceptAllZvModels", "--help-all"})
        EXPECT_EQ(output.find(offered), std::string::npos) << offered << " in\n" << output;
    const std::string log = kelvo.log();
    EXPECT_EQ(log.find("[Devices"), std::string::npos) << log;
    EXPECT_EQ(log.find("RAM usage after system is setup"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
}

TEST(KelvoExitsTest, WithoutADisplayTheUsagePrintsAndAnyOtherStartEndsWithOneLineAndNoDump)
{
    expectStartWithoutADisplay(QStringLiteral(ZV_KELVO), "Kelvo", {"--zv", "ZVK2"}, [](const std::string& output) {
        // The file it opens at its start is an experiment.
        EXPECT_NE(output.find("\n  file"), std::string::npos) << output;
        EXPECT_NE(output.find(".xvol experiment to open at startup"), std::string::npos) << output;
        EXPECT_EQ(output.find(".vol file"), std::string::npos) << output;
    });
}

TEST(KelvoExitsTest, AnUnreadableApplicationConfigurationIsShownThenEndsWithOneAndNoDump)
{
    const UserHome home;
    const fs::path appConfig = home.root() / "appconfig.xml";
    std::ofstream(appConfig) << "not a configuration";
    KelvoProcess kelvo(home, INSTRUMENT + QStringList{"--appConfig", QString::fromStdString(appConfig.string())});
    ASSERT_TRUE(kelvo.started());
    const auto windows = kelvo.waitForWindows(
        [](const std::vector<Window>& shown) { return countOf(shown, Window::Kind::Dialog) == 1; });
    ASSERT_TRUE(windows) << kelvo.output();
    EXPECT_EQ(countOf(*windows, Window::Kind::Normal), 0u);
    EXPECT_TRUE(pressKey(*firstOf(*windows, Window::Kind::Dialog), "Return"));
    EXPECT_EQ(kelvo.waitForExit(), 1) << kelvo.output();
    const std::string log = kelvo.log();
    EXPECT_NE(log.find("The instrument could not be set up: Could not parse " + appConfig.string()), std::string::npos)
        << log;
    EXPECT_EQ(log.find("RAM usage after system is setup"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
    EXPECT_EQ(zv::test::readFile(appConfig), "not a configuration");
}

TEST(KelvoStartTest, SplashThenWindowOnReadyThenUpdaterAndFileOnHomePageThenTheCloseButtonEndsWithZero)
{
    const UserHome home;
    const fs::path publicFolder = home.root() / "public";
    const fs::path record = home.root() / "updater-started.txt";
    installStubUpdater(publicFolder, record);
    const fs::path vol = writeVol(home.root() / "first.vol");
    // An application configuration of an old version: the system reads this one, not the default
    // one, and replaces it by the current default.
    const fs::path appConfig = home.root() / "appconfig.xml";
    const std::string oldConfig = "<SARNIK version=\"v0.0.1\"/>\n";
    std::ofstream(appConfig) << oldConfig;
    // A GPU able to run the advanced reconstruction: no warning box in the way.
    KelvoProcess kelvo(home,
                       INSTRUMENT
                           + QStringList{"--appConfig", QString::fromStdString(appConfig.string()),
                                         QString::fromStdString(vol.string())},
                       // Its end is watched for OpenSSL's exit handler, which would free OpenSSL's state while
                       // the static objects made before it are still to be destroyed.
                       withOpenSslExitProbe({{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                                             {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"},
                                             // Started without an OpenMP wait policy: the program gives
                                             // itself the passive one.
                                             {"OMP_WAIT_POLICY", QString()}}));
    ASSERT_TRUE(kelvo.started());

    // The splash screen alone first: the window waits for the page.
    ASSERT_TRUE(kelvo.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Splash) == 1 && countOf(windows, Window::Kind::Normal) == 0;
    })) << kelvo.output();
    const auto shown = kelvo.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Splash) == 0 && countOf(windows, Window::Kind::Normal) == 1;
    });
    if (!shown)
        for (const Window& window : kelvo.visibleWindows())
            ADD_FAILURE() << "window " << window.id << " kind " << static_cast<int>(window.kind) << " " << window.width
                          << "x" << window.height;
    ASSERT_TRUE(shown) << kelvo.output();

    {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(kelvo.pid()));
        ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
        EXPECT_TRUE(environ.readAll().split('\0').contains("OMP_WAIT_POLICY=passive"));
    }

    // The updater hears of the HTTP port and the token once the home page is up.
    const std::optional<std::string> started = zv::test::waitForFile(record, START_TIMEOUT);
    ASSERT_TRUE(started) << kelvo.output();
    const QStringList lines = QString::fromStdString(*started).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << *started;
    const quint16 port = static_cast<quint16>(lines[0].toUInt());
    ASSERT_NE(port, 0) << *started;
    EXPECT_EQ(apiInfoStatus(port, lines[1].toStdString()), "HTTP/1.1 200 OK");
    EXPECT_NE(apiInfoStatus(port, "not the token"), "HTTP/1.1 200 OK");

    EXPECT_NE(kelvo.output().find("Cannot use file " + appConfig.string()), std::string::npos) << kelvo.output();
    EXPECT_NE(zv::test::readFile(appConfig), oldConfig);

    const std::string requested = "Requesting " + vol.string() + " for loading";
    ASSERT_TRUE(kelvo.waitForOutput(requested)) << kelvo.output();
    {
        const std::string output = kelvo.output();
        const std::size_t home_ = positionOf(output, "Home page ready");
        ASSERT_NE(home_, std::string::npos) << output;
        EXPECT_LT(home_, positionOf(output, "Started KelvoUpdater as process"));
        EXPECT_LT(positionOf(output, "Started KelvoUpdater as process"), positionOf(output, requested));
    }

    ASSERT_TRUE(clickCloseButton(*firstOf(*shown, Window::Kind::Normal)));
    EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.crashSignal(), 0);
    EXPECT_NE(kelvo.output().find(zv::test::PROGRAM_ENDED), std::string::npos) << kelvo.output();
    EXPECT_EQ(kelvo.output().find(zv::test::OPENSSL_STATE_FREED), std::string::npos) << kelvo.output();
    expectShutdownInOrder(kelvo.output());
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
}

// A user of a build without the updater's package (this one): no box at the start, the home page's
// report is heard, and the page opens the file of the command line; the window opens centred at
// most of the screen the first time, at the size the user left it the next.
TEST(KelvoStartTest, WithoutAnUpdaterPackageNoBoxTheFileOpensAndTheWindowKeepsItsSizeCentred)
{
    const UserHome home;
    const fs::path publicFolder = home.root() / "public";
    fs::create_directories(publicFolder);
    const fs::path vol = writeVol(home.root() / "named.vol");
    const std::map<QString, QString> environment{{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                                                 {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"}};
    // The Xvfb screen of the program's display, 1920 x 1080, no panel.
    const auto centred = [](const Window& window) {
        return std::abs(window.x + window.width / 2 - 960) <= 2 && std::abs(window.y + window.height / 2 - 540) <= 2;
    };
    const QSize sizes[] = {QSize(1536, 864), QSize(1280, 720)};
    for (const QSize& expected : sizes) {
        SCOPED_TRACE(expected.width());
        KelvoProcess kelvo(home, INSTRUMENT + QStringList{QString::fromStdString(vol.string())}, environment);
        ASSERT_TRUE(kelvo.started());
        const std::string opened = "Opened " + vol.string() + " for the page";
        ASSERT_TRUE(kelvo.waitForOutput(opened)) << kelvo.output();
        const std::string output = kelvo.output();
        EXPECT_NE(output.find("Requesting " + vol.string() + " for loading"), std::string::npos) << output;
        EXPECT_NE(output.find("No updater package at "), std::string::npos) << output;
        const auto shown = kelvo.waitForWindows([](const std::vector<Window>& windows) {
            return countOf(windows, Window::Kind::Splash) == 0 && countOf(windows, Window::Kind::Normal) == 1;
        });
        ASSERT_TRUE(shown) << kelvo.output();
        EXPECT_EQ(countOf(*shown, Window::Kind::Dialog), 0u);
        const Window window = *firstOf(*shown, Window::Kind::Normal);
        EXPECT_EQ(QSize(window.width, window.height), expected);
        EXPECT_TRUE(centred(window)) << window.x << ", " << window.y;
        ASSERT_TRUE(clickCloseButton(window));
        EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
        QSettings settings(QString::fromStdString(home.settingsFile("Kelvo").string()), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("window/size")).toSize(), expected);
        // The user leaves the window smaller for the next start.
        settings.setValue(QStringLiteral("window/size"), sizes[1]);
        settings.sync();
    }
}

TEST(KelvoScriptedTest, AnAcquisitionClosedMidRunEndsCleanlyAndIsOfferedForRecoveryAfterTheNextHomePage)
{
    using namespace std::chrono_literals;
    const UserHome home;
    const fs::path publicFolder = home.root() / "public";
    installStubUpdater(publicFolder, home.root() / "updater-started.txt");
    // Two cycles ten minutes apart: the window is closed while the acquisition waits for its second.
    const fs::path xvol = home.root() / "scripted.xvol";
    ASSERT_TRUE(storeSetUp(home, "Scripted", xvol, 2, 600s));
    const ScenarioPage page(home.root() / "page", "Scripted");
    ASSERT_TRUE(page.serving()) << page.output();
    // The emulated ZV-K2 with its stage and LED source, the camera playing the optical bench's mock
    // data; a GPU able to run the advanced reconstruction (no warning box in the way).
    const QStringList instrument{"--zv",     "ZVK2", "--stage=MOCK", "--fluo=MOCK", "--mock_data", ZV_BENCH_MOCKDATA,
                                 "--verbose"};
    const std::map<QString, QString> environment{{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                                                 {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"}};
    const auto shownWindow = [](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Splash) == 0
               && countOf(withoutDebuggingWindow(windows), Window::Kind::Normal) == 1;
    };

    {
        KelvoProcess kelvo(home, instrument + QStringList{"--frontendUrl", page.url("acquire")}, environment);
        ASSERT_TRUE(kelvo.started());
        const auto shown = kelvo.waitForWindows(shownWindow);
        ASSERT_TRUE(shown) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "white light on")) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "white light off")) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "acquisition started", 120s)) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "image cycle 0 DAPI", 120s)) << kelvo.output();
        EXPECT_TRUE(fs::exists(xvol));

        // Closed between the two cycles: a clean end.
        ASSERT_TRUE(clickCloseButton(*firstOf(withoutDebuggingWindow(*shown), Window::Kind::Normal)));
        EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
        EXPECT_EQ(kelvo.crashSignal(), 0);
        const std::string output = kelvo.output();
        EXPECT_EQ(output.find("SCENARIO image cycle 1"), std::string::npos) << output;
        EXPECT_EQ(output.find("SCENARIO FAILED"), std::string::npos) << output;
        EXPECT_NE(output.find("main: Python shut down."), std::string::npos) << output;
        EXPECT_TRUE(fs::is_empty(home.crashFolder()));
    }
    // The acquisition is recorded as not finished.
    EXPECT_EQ(lastAcquisitionRecord(home), std::make_pair(false, xvol.string()));

    {
        KelvoProcess kelvo(home, instrument + QStringList{"--frontendUrl", page.url("recover")}, environment);
        ASSERT_TRUE(kelvo.started());
        // The question comes from the page's homePageReady: its call has not returned yet.
        const auto asked = kelvo.waitForWindows([](const std::vector<Window>& windows) {
            return countOf(withoutDebuggingWindow(windows), Window::Kind::Normal) == 1
                   && countOf(windows, Window::Kind::Dialog) == 1;
        });
        ASSERT_TRUE(asked) << kelvo.output();
        EXPECT_TRUE(kelvo.waitForOutput("Home page ready")) << kelvo.output();
        EXPECT_EQ(kelvo.output().find("SCENARIO home page ready"), std::string::npos) << kelvo.output();
        // Yes, the default: the archive is recovered, closed and handed to the page, which opens it
        // with the first cycle's image.
        EXPECT_TRUE(pressKey(*firstOf(*asked, Window::Kind::Dialog), "Return"));
        ASSERT_TRUE(waitForStep(kelvo, "recovery requested " + xvol.string())) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "file loaded true " + xvol.string() + " last cycle 0")) << kelvo.output();
        ASSERT_TRUE(waitForStep(kelvo, "home page ready")) << kelvo.output();
        const auto settled = kelvo.waitForWindows([&shownWindow](const std::vector<Window>& windows) {
            return shownWindow(windows) && countOf(windows, Window::Kind::Dialog) == 0;
        });
        ASSERT_TRUE(settled) << kelvo.output();
        ASSERT_TRUE(clickCloseButton(*firstOf(withoutDebuggingWindow(*settled), Window::Kind::Normal)));
        EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
        EXPECT_EQ(kelvo.output().find("SCENARIO FAILED"), std::string::npos) << kelvo.output();
        EXPECT_TRUE(fs::is_empty(home.crashFolder()));
    }
    // Asked once: the record is cleared.
    EXPECT_TRUE(lastAcquisitionRecord(home).first);
    EXPECT_EQ(lastAcquisitionRecord(home).second, "");
}

} // namespace
} // namespace zv::app::test
