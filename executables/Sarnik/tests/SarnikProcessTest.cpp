// Sarnik started as a user and as the analysis application's viewer start it: each case one or
// more real processes on the X display with a user of their own; the program's log, windows and
// exit code are what the cases read.

#include "SarnikProcess.h"

#include <appentry/testing/StartWithoutDisplay.h>

#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>

#include <framestore/FrameKinds.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QFile>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;

// The options the analysis application starts its viewer with (no microscope, no stage, no
// update check); the TCP port is added where a case needs one.
const QStringList VIEWER{"--zv=OFF", "--stage=OFF", "--disableUpdate"};
// With every log line on the console, which the cases read as it comes.
const QStringList VERBOSE_VIEWER = VIEWER + QStringList{"--verbose"};

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

/// A small .vol of four time points, 2 s apart (0, 2000, 4000 and 6000 ms).
fs::path writeVol(const fs::path& path)
{
    zv::test::writeAcquisition(boost::filesystem::path(path.string()), zv::test::volumeSeries(4));
    return path;
}

/// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

std::size_t occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

bool hasDialog(const std::vector<Window>& windows)
{
    return countOf(windows, Window::Kind::Dialog) == 1;
}

TEST(SarnikExitsTest, AFailedStartEndsWithOneAndTheCrashFolderExists)
{
    struct Case
    {
        const char* name;
        std::function<void(const UserHome&)> prepare;
        std::function<QStringList(const UserHome&)> arguments;
        /// Answers what the program asks, checking the windows it shows meanwhile.
        std::function<void(SarnikProcess&)> react;
        /// What the console's error stream and the log say of it, when a case tells it there.
        std::string told;
    };
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const Case cases[] = {
        {"an unknown option", [](const UserHome&) {}, [](const UserHome&) { return QStringList{"--noSuchOption"}; },
         [](SarnikProcess&) {}, ""},
        {"a missing file to open", [](const UserHome&) {},
         [](const UserHome& home) { return VIEWER + QStringList{text(home.root() / "absent.vol")}; },
         [](SarnikProcess&) {}, "absent.vol given on the command line cannot be opened: No such file or directory"},
        {"a folder to open", [](const UserHome& home) { fs::create_directories(home.root() / "folder.vol"); },
         [](const UserHome& home) { return VIEWER + QStringList{text(home.root() / "folder.vol")}; },
         [](SarnikProcess&) {}, "folder.vol given on the command line cannot be opened: it is not a file"},
        {"the sample-data folder taken by a file, the user stops",
         [](const UserHome& home) {
             fs::create_directories(home.sampleDataFolder().parent_path());
             std::ofstream(home.sampleDataFolder()) << "in the way";
         },
         [](const UserHome&) { return VIEWER; },
         [](SarnikProcess& sarnik) {
             const auto windows = sarnik.waitForWindows(hasDialog);
             ASSERT_TRUE(windows) << sarnik.output();
             // Asked before the splash screen and the window.
             EXPECT_EQ(countOf(*windows, Window::Kind::Splash), 0u);
             EXPECT_EQ(countOf(*windows, Window::Kind::Normal), 0u);
             // The box's escape answer is Abort.
             EXPECT_TRUE(pressKeyUntilGone(sarnik, *firstOf(*windows, Window::Kind::Dialog), "Escape"));
         },
         ""},
        {"the TCP port taken", [](const UserHome&) {},
         [&taken](const UserHome&) { return VIEWER + QStringList{QStringLiteral("-p=%1").arg(taken.serverPort())}; },
         [](SarnikProcess& sarnik) {
             const auto windows = sarnik.waitForWindows(hasDialog);
             ASSERT_TRUE(windows) << sarnik.output();
             // "Unable to open port" comes once the splash screen shows, before the window.
             EXPECT_EQ(countOf(*windows, Window::Kind::Splash), 1u);
             EXPECT_EQ(countOf(*windows, Window::Kind::Normal), 0u);
             // The splash screen may take the focus back from the box on a loaded machine.
             EXPECT_TRUE(pressKeyUntilGone(sarnik, *firstOf(*windows, Window::Kind::Dialog), "Return"));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserHome home;
        c.prepare(home);
        ASSERT_FALSE(fs::exists(home.dataFolder().parent_path()));
        SarnikProcess sarnik(home, c.arguments(home));
        ASSERT_TRUE(sarnik.started());
        c.react(sarnik);
        const std::optional<int> exit = sarnik.waitForExit();
        const std::string log = sarnik.log();
        EXPECT_EQ(exit, 1) << sarnik.output() << "\n--- its log:\n" << log;
        if (!c.told.empty()) {
            EXPECT_NE(sarnik.output().find(c.told), std::string::npos) << sarnik.output();
            EXPECT_NE(log.find(c.told), std::string::npos) << log;
        }
        EXPECT_NE(log.find("Sarnik version "), std::string::npos) << log;
        EXPECT_TRUE(fs::is_directory(home.crashFolder()));
        EXPECT_EQ(log.find("Initialized TCP server"), std::string::npos) << log;
        EXPECT_EQ(log.find("RAM usage after system is setup"), std::string::npos) << log;
        // A refused start is no crash.
        EXPECT_TRUE(fs::is_empty(home.crashFolder()));
        if (std::string(c.name) == "an unknown option") {
            // Nothing of the instrument was started.
            EXPECT_EQ(log.find("[Devices"), std::string::npos) << log;
            EXPECT_EQ(log.find("[Hardware"), std::string::npos) << log;
        }
    }
    // Neither the file in the folder's place nor the port were touched.
    EXPECT_TRUE(taken.isListening());
}

TEST(SarnikExitsTest, HelpOffersOnlyTheModelsThisApplicationDrives)
{
    const UserHome home;
    SarnikProcess sarnik(home, {"--help"});
    ASSERT_TRUE(sarnik.started());
    EXPECT_EQ(sarnik.waitForExit(), 0) << sarnik.output();
    const std::string output = sarnik.output();
    EXPECT_NE(output.find("\n  --zv <zv> "), std::string::npos) << output;
    // The emulated ZV-K4 besides the connected instrument and none; the multi-location models
    // are the analysis application's, refused here unless every model is accepted.
    EXPECT_NE(output.find("[ON][OFF][ZVK4]"), std::string::npos) << output;
    for (const char* offered : {"ZVK1", "ZVK2", "ZVK6"})
        EXPECT_EQ(output.find(offered), std::string::npos) << offered << " in\n" << output;
    // The flag that lifts the model check is honoured, so it is offered.
    EXPECT_NE(output.find("--acceptAllZvModels"), std::string::npos) << output;
}

TEST(SarnikExitsTest, WithoutADisplayTheUsagePrintsAndAnyOtherStartEndsWithOneLineAndNoDump)
{
    expectStartWithoutADisplay(QStringLiteral(ZV_SARNIK), "Sarnik", VIEWER, [](const std::string& output) {
        EXPECT_NE(output.find("\n  --zv <zv> "), std::string::npos) << output;
    });
}

TEST(SarnikExitsTest, AnUnreadableApplicationConfigurationIsShownThenEndsWithOneAndNoDump)
{
    const UserHome home;
    const fs::path config = home.dataFolder() / "config" / "appconfig.xml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "not a configuration";
    SarnikProcess sarnik(home, VIEWER);
    ASSERT_TRUE(sarnik.started());
    const auto windows = sarnik.waitForWindows(hasDialog);
    ASSERT_TRUE(windows) << sarnik.output();
    EXPECT_EQ(countOf(*windows, Window::Kind::Normal), 0u);
    EXPECT_TRUE(pressKey(*firstOf(*windows, Window::Kind::Dialog), "Return"));
    EXPECT_EQ(sarnik.waitForExit(), 1) << sarnik.output();
    const std::string log = sarnik.log();
    EXPECT_NE(log.find("The instrument could not be set up: Could not parse " + config.string()), std::string::npos)
        << log;
    EXPECT_EQ(log.find("RAM usage after system is setup"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
    // The user's file stays as it was.
    EXPECT_EQ(zv::test::readFile(config), "not a configuration");
}

TEST(SarnikStartTest, ShownOnReadyWithItsVolOpenedThenTheWarningAndTheRecoveryQuestion)
{
    const UserHome home;
    const fs::path vol = writeVol(home.root() / "first.vol");
    const fs::path lost = writeVol(home.root() / "lost.vol");
    // An acquisition that did not finish, as the acquisition interface records it.
    fs::create_directories(home.settingsFile("Sarnik").parent_path());
    std::ofstream(home.settingsFile("Sarnik"))
        << "[acquisition]\nlastAcquisitionType=sarnik\nlastAcquisitionFinished=false\n"
        << "lastAcquisitionFile=" << lost.string() << "\n";
    const auto start = std::chrono::steady_clock::now();
    SarnikProcess sarnik(home, VERBOSE_VIEWER + QStringList{text(vol)});
    ASSERT_TRUE(sarnik.started());

    const auto shown = sarnik.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Normal) == 1 && countOf(windows, Window::Kind::Splash) == 0;
    });
    ASSERT_TRUE(shown) << sarnik.output();
    ASSERT_TRUE(sarnik.waitForOutput("Succesfully loaded file: " + vol.string())) << sarnik.output();
    const std::string log = sarnik.output();
    // Opened from the event loop, once the window was ready.
    EXPECT_LT(log.find("RAM usage after system is setup"), log.find("Succesfully loaded file: " + vol.string()));

    const auto warning = sarnik.waitForWindows(hasDialog);
    ASSERT_TRUE(warning) << sarnik.output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    const Window first = *firstOf(*warning, Window::Kind::Dialog);
    EXPECT_TRUE(pressKey(first, "Return"));
    // Then the recovery question, in a box of its own.
    const auto question = sarnik.waitForWindows([&first](const std::vector<Window>& windows) {
        const auto dialog = firstOf(windows, Window::Kind::Dialog);
        return dialog && dialog->id != first.id;
    });
    ASSERT_TRUE(question) << sarnik.output();
    EXPECT_TRUE(pressKey(*firstOf(*question, Window::Kind::Dialog), "Escape"));
    const auto settled = sarnik.waitForWindows([](const std::vector<Window>& windows) { return !hasDialog(windows); });
    ASSERT_TRUE(settled);
    EXPECT_EQ(sarnik.output().find("Succesfully loaded file: " + lost.string()), std::string::npos);
    // The window with the file open at its first time point, the help frames over it; below the
    // menu bar, whose title holds the file's path in this run's folder.
    const QImage window = grabSettledWindow(*firstOf(*settled, Window::Kind::Normal));
    ASSERT_GT(window.height(), 32);
    EXPECT_TRUE(zv::test::matchesScreenshot(window.copy(0, 32, window.width(), window.height() - 32),
                                            fs::path(ZV_SCREENS_DIR) / "viewer_with_vol.png"));
}

TEST(SarnikStartTest, OnTheEmulatedInstrumentTheWarningComesOverTheReadyWindow)
{
    const UserHome home;
    // A ZV-K4 (one of the models this application accepts) with its LED source, the camera rendered
    // by the optical bench.
    const QStringList instrument{"--zv",        "ZVK4",        "--fluo",          "MOCK",
                                 "--stage=OFF", "--mock_data", ZV_BENCH_MOCKDATA, "--verbose"};
    // Started without an OpenMP wait policy: the program gives itself the passive one.
    SarnikProcess sarnik(home, instrument, {{"OMP_WAIT_POLICY", QString()}});
    ASSERT_TRUE(sarnik.started());
    ASSERT_TRUE(sarnik.waitForOutput("Model:                ZV-K4")) << sarnik.output();
    {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(sarnik.pid()));
        ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
        EXPECT_TRUE(environ.readAll().split('\0').contains("OMP_WAIT_POLICY=passive"));
    }
    // The warning comes three seconds after the start-up, well after the window was ready.
    const auto warning = sarnik.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Normal) == 1 && hasDialog(windows);
    });
    ASSERT_TRUE(warning) << sarnik.output();
    const std::string log = sarnik.output();
    EXPECT_EQ(log.find("Succesfully loaded file"), std::string::npos) << log;
}

TEST(SarnikStartTest, AnExperimentOnTheCommandLineOpensItsLocationAsFileLoadDoes)
{
    const UserHome home;
    const fs::path xvol = home.root() / "experiment" / "one.xvol";
    fs::create_directories(xvol.parent_path());
    zv::test::AcquisitionPlan plan = zv::test::volumeSeries(2, {zv::test::locationAt(1, 2, 0)});
    plan.areas = {zv::test::areaOf(1, 2, 1, 2, 1)};
    zv::test::writeAcquisition(boost::filesystem::path(xvol.string()), plan);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SarnikProcess sarnik(home, VERBOSE_VIEWER + QStringList{text(xvol)});
    ASSERT_TRUE(sarnik.started());
    // The experiment's one location, a .vol beside it, is what the window shows.
    const std::string loaded = "Succesfully loaded file: " + xvol.parent_path().string() + "/";
    ASSERT_TRUE(sarnik.waitForOutput(loaded)) << sarnik.output();
    const std::string log = sarnik.output();
    const std::size_t at = log.find(loaded) + loaded.size();
    const std::string name = log.substr(at, log.find_first_of("\r\n", at) - at);
    EXPECT_EQ(fs::path(name).extension(), ".vol") << name;
    EXPECT_NE(log.find("holds 1 location(s)"), std::string::npos) << log;
}

// A .vol whose first volume lost 16 bytes to a bad sector after it was written: the zip reader
// refuses them as the window opens the file at its first frame. The window says the file is
// damaged and stays up with the file open, as it does for a file cut short.
TEST(SarnikStartTest, AVolWithFlippedBytesInItsFirstVolumeIsSaidDamagedAndTheWindowStaysUp)
{
    const UserHome home;
    // Without the warning about the missing graphics card, the only box is the one of the file.
    fs::create_directories(home.settingsFile("Sarnik").parent_path());
    std::ofstream(home.settingsFile("Sarnik")) << "[General]\nSkipRegularizationWarning=true\n";
    const fs::path vol = writeVol(home.root() / "damaged.vol");
    std::string volume;
    {
        storage::VolArchive archive(vol.string());
        archive.open(storage::READ_ONLY, nullptr);
        const auto index = archive.frameIndex(archive.framesContent()[0].time().value());
        for (const auto& record : index.files())
            if (record.frameDataType().value() == "rivolume")
                volume = record.path().value();
        archive.close(false);
    }
    ASSERT_FALSE(volume.empty());
    ASSERT_FALSE(zv::test::flipStoredBytes(vol, "/" + volume, 16).empty());

    SarnikProcess sarnik(home, VERBOSE_VIEWER + QStringList{text(vol)});
    ASSERT_TRUE(sarnik.started());
    ASSERT_TRUE(sarnik.waitForOutput("Succesfully loaded file: " + vol.string())) << sarnik.output();
    ASSERT_TRUE(sarnik.waitForOutput("Corrupt frame data in " + volume)) << sarnik.output();
    // The window's boxes draw their own frame.
    const auto box = [](const std::vector<Window>& windows) {
        return std::find_if(windows.begin(), windows.end(), [](const Window& window) {
            return window.kind == Window::Kind::Normal && window.frameless;
        });
    };
    const auto warning = sarnik.waitForWindows([&box](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Normal) == 2 && box(windows) != windows.end();
    });
    ASSERT_TRUE(warning) << describe(sarnik.visibleWindows()) << sarnik.output();
    EXPECT_TRUE(pressKeyUntilGone(sarnik, *box(*warning), "Return")) << sarnik.output();
    // One box for the file, however many of its reads failed; then the window alone, the file open.
    const auto settled = sarnik.waitForWindows([&box](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Normal) == 1 && box(windows) == windows.end();
    });
    ASSERT_TRUE(settled) << describe(sarnik.visibleWindows()) << sarnik.output();
    EXPECT_EQ(sarnik.crashSignal(), 0);
    EXPECT_FALSE(sarnik.waitForExit(std::chrono::milliseconds(0)).has_value());
    const std::string output = sarnik.output();
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unexpected"), std::string::npos) << output;
}

TEST(SarnikAcquisitionTest, ASingleShotFromThePanelThenClosingLeavesItsVolSaved)
{
    const UserHome home;
    const fs::path vol = home.root() / "shots" / "single.vol";
    fs::create_directories(vol.parent_path());
    // The ZV-K4 with its LED source, the camera rendered by the optical bench. A fluorescence
    // channel alone needs no calibration (the calibrated refractive index is
    // SarnikCalibratedShotTest's).
    const QStringList instrument{"--zv",        "ZVK4",        "--fluo",          "MOCK",
                                 "--stage=OFF", "--mock_data", ZV_BENCH_MOCKDATA, "--verbose"};
    // Its end is watched for OpenSSL's exit handler, which would free OpenSSL's state while the
    // static objects made before it are still to be destroyed (their pool threads ending then).
    SarnikProcess sarnik(home, instrument, withOpenSslExitProbe());
    ASSERT_TRUE(sarnik.started());
    // The panel's buttons are enabled once the instrument is ready and the window knows it.
    ASSERT_TRUE(sarnik.waitForOutput("Microscope controls enabled: true")) << sarnik.output();
    // The start-up's warning, three seconds after the start, is answered first.
    const auto warning = sarnik.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Normal) == 1 && hasDialog(windows);
    });
    ASSERT_TRUE(warning) << sarnik.output();
    const Window main = *firstOf(*warning, Window::Kind::Normal);
    EXPECT_TRUE(pressKey(*firstOf(*warning, Window::Kind::Dialog), "Return"));
    ASSERT_TRUE(sarnik.waitForWindows([](const std::vector<Window>& windows) { return !hasDialog(windows); }));

    // The panel's single-shot button, the middle one of the microscope's three at the window's
    // lower left.
    ASSERT_TRUE(clickAt(main, 57, 598));
    const auto setup = waitForTitled(sarnik, "Single Shot");
    ASSERT_TRUE(setup) << sarnik.output();
    // "Acquire Refractive Index" off, the "DAPI" channel on, then OK.
    EXPECT_TRUE(clickAt(*setup, 29, 36));
    EXPECT_TRUE(clickAt(*setup, 302, 57));
    EXPECT_TRUE(clickAt(*setup, 280, 202));
    // The channel's set-up, accepted as it comes, then the file's choice.
    const auto channel = waitForTitled(sarnik, "Fluorescence Set-up");
    ASSERT_TRUE(channel) << sarnik.output();
    EXPECT_TRUE(pressKey(*channel, "Return"));
    ASSERT_TRUE(saveAcquisitionAs(sarnik, vol.string()));

    ASSERT_TRUE(sarnik.waitForOutput("Acquisition finished", 120s)) << sarnik.output();
    const std::string acquired = sarnik.output();
    EXPECT_NE(acquired.find("Requesting start acquisition. Params: "), std::string::npos) << acquired;
    EXPECT_NE(acquired.find("FLUO SHOT fluo_parameters=[channel=DAPI"), std::string::npos) << acquired;
    EXPECT_NE(acquired.find("Saving file at " + vol.string()), std::string::npos) << acquired;
    // Nothing of the refractive index: no calibration ran.
    EXPECT_EQ(acquired.find("Full calibration"), std::string::npos) << acquired;
    // The window with the shot's fluorescence open, the pointer away from it; below the menu bar,
    // whose title holds the file's path in this run's folder.
    ASSERT_TRUE(runTool(main, QStringLiteral("xdotool"), {"mousemove", "--sync", "0", "0"}));
    const auto below = [&main] {
        const QImage window = grabSettledWindow(main);
        QImage part = window.height() > 32 ? window.copy(0, 32, window.width(), window.height() - 32) : QImage();
        if (!part.isNull()) {
            // The shot's time, which is how long it took to be taken, is blanked: the frame clock
            // and the 3D view's caption.
            QPainter painter(&part);
            painter.fillRect(QRect(196, 700, 166, 42), Qt::black);
            painter.fillRect(QRect(955, 414, 115, 26), Qt::black);
        }
        return part;
    };
    // The window opens the shot's frame after the acquisition's end ("Finishing" until then),
    // and a busy machine can hold a still picture of that moment: the picture is taken again
    // until it shows the frame.
    const fs::path expected = fs::path(ZV_SCREENS_DIR) / "single_shot_fluorescence.png";
    zv::test::waitUntil([&] { return static_cast<bool>(zv::test::matchesScreenshot(below(), expected)); }, 60s);
    EXPECT_TRUE(zv::test::matchesScreenshot(below(), expected));

    // The menu bar's close button, its rightmost, once the window's own save is over; the first
    // close asks nothing (no feedback question).
    ASSERT_TRUE(waitForTheSaveAtTheEnd(sarnik));
    ASSERT_TRUE(clickAt(main, main.width - 17, 14));
    EXPECT_EQ(sarnik.waitForExit(), 0) << describe(sarnik.visibleWindows()) << sarnik.output();
    EXPECT_NE(sarnik.output().find(zv::test::PROGRAM_ENDED), std::string::npos) << sarnik.output();
    EXPECT_EQ(sarnik.output().find(zv::test::OPENSSL_STATE_FREED), std::string::npos) << sarnik.output();
    const std::string log = sarnik.log();
    EXPECT_LT(log.find("closing Sarnik."), log.find("app.exec() returned 0")) << log;
    // The shot's one area has no corners yet: that is no error of the request.
    EXPECT_EQ(log.find("Invalid corner detected"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));

    ASSERT_TRUE(fs::is_regular_file(vol));
    storage::VolArchive archive(boost::filesystem::path(vol.string()));
    archive.open(storage::READ_ONLY);
    ASSERT_EQ(archive.frameCount(), 1u);
    const auto time = archive.indexToFrame(0);
    EXPECT_TRUE(archive.hasFrameData<framedata::FluoImage>(time));
    EXPECT_FALSE(archive.hasFrameData<framedata::RIVol>(time));
    archive.close(false);
}

TEST(SarnikViewerTest, TheTcpLinkOpensAndMovesOnlyAfterTheToken)
{
    const UserHome home;
    const fs::path vol = writeVol(home.root() / "viewed.vol");
    const quint16 port = freePort();
    const QString token = QStringLiteral("a-token-of-this-test");
    SarnikProcess sarnik(home, VERBOSE_VIEWER + QStringList{QStringLiteral("-p=%1").arg(port)},
                         {{QStringLiteral("ZV_TCP_LINK_TOKEN"), token}});
    ASSERT_TRUE(sarnik.started());
    ASSERT_TRUE(sarnik.waitForOutput("Initialized TCP server at port " + std::to_string(port))) << sarnik.output();
    const std::string openRequest = "request to open vol file " + vol.string() + " at timestamp 2000";

    const auto send = [port](const QByteArray& lines) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(30000));
        socket->write(lines);
        EXPECT_TRUE(socket->waitForBytesWritten(30000));
        return socket;
    };
    {
        // Without the token: the connection is closed and nothing applies.
        auto socket = send(QByteArray("openVol|") + text(vol).toUtf8() + "*2000\n");
        // The first answer comes once the window has shown, which a loaded machine takes a minute
        // or more for.
        ASSERT_TRUE(sarnik.waitForOutput("TCP connection refused: its first line did not carry the link's token",
                                         3 * START_TIMEOUT))
            << sarnik.output();
        EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(30000));
    }
    EXPECT_EQ(sarnik.output().find(openRequest), std::string::npos);

    auto socket = send("auth|" + token.toUtf8() + "\nopenVol|" + text(vol).toUtf8() + "*2000\n");
    ASSERT_TRUE(sarnik.waitForOutput(openRequest)) << sarnik.output();
    ASSERT_TRUE(sarnik.waitForOutput("Succesfully loaded file: " + vol.string())) << sarnik.output();
    // The file's frames come after its load: until they do, a frame request is refused (and said
    // so: no frame accessor yet, or no frame at that time yet); the viewer's control asks again.
    const auto refusalsIn = [](const std::string& output) {
        return occurrences(output, "request to setFrame while frameAccessor has not been created yet")
               + occurrences(output, "setFrame 4000 refused");
    };
    const std::string applied = "request to setFrame 4000";
    for (bool done = false; !done;) {
        const std::size_t refusals = refusalsIn(sarnik.output());
        socket->write("setFrame|4000\n");
        ASSERT_TRUE(socket->waitForBytesWritten(30000));
        ASSERT_TRUE(sarnik.waitForOutput([&](const std::string& output) {
            return output.find(applied) != std::string::npos || refusalsIn(output) > refusals;
        })) << sarnik.output();
        done = sarnik.output().find(applied) != std::string::npos;
    }
    EXPECT_EQ(occurrences(sarnik.output(), openRequest), 1u);
}

TEST(SarnikInstancesTest, ASecondStartsAsSecondaryAndASegmentationFaultLeavesOneDump)
{
    const UserHome home;
    SarnikProcess primary(home, VERBOSE_VIEWER);
    ASSERT_TRUE(primary.started());
    ASSERT_TRUE(primary.waitForOutput("Running as the primary instance")) << primary.output();
    SarnikProcess secondary(home, VERBOSE_VIEWER);
    ASSERT_TRUE(secondary.started());
    ASSERT_TRUE(secondary.waitForOutput("Running as the secondary instance")) << secondary.output();
    secondary.kill();

    ASSERT_TRUE(primary.waitForOutput("RAM usage after system is setup")) << primary.output();
    ASSERT_EQ(::kill(static_cast<pid_t>(primary.pid()), SIGSEGV), 0);
    EXPECT_EQ(primary.waitForExit(), std::nullopt) << primary.output();
    EXPECT_EQ(primary.crashSignal(), SIGSEGV) << primary.output();
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(home.crashFolder()))
        dumps.push_back(entry.path());
    EXPECT_EQ(dumps.size(), 1u) << primary.output();
}

} // namespace
} // namespace zv::app::test
