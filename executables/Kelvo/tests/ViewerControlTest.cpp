// The analysis application's viewer control (the page's "storage" object) with the built Sarnik
// behind it: the bridge starts the real program on a stored location of an .xvol opened for
// reading, tells it over the TCP link which file and time point to show, and the viewer ends with
// the object that owns it and with the process that owns that object.
//
// The viewer runs as a user of its own on an X display of its own. It is started through a small
// shell script in its place, which notes the arguments the bridge gave and replaces itself by the
// program (the same process, with the bridge's arguments and token) with "--verbose" added, so
// that every log line reaches its console, which goes to a file the cases read.

#include <appentry/testing/AppProcess.h>

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/StorageBridge.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/utils/FileSystem.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <storage/xvol_files/index/VolMetaData.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;
using zv::webpanel::widgets::StorageBridge;

/// Set in the environment of the process that plays the owner of a viewer: the folder of the case.
constexpr const char* OWNER_VARIABLE = "ZV_VIEWER_OWNER_DIR";
/// The X display the owner's viewer goes to, the case's: nothing of the owner outlives it.
constexpr const char* OWNER_DISPLAY_VARIABLE = "ZV_VIEWER_OWNER_DISPLAY";
constexpr const char* OWNER_XAUTHORITY_VARIABLE = "ZV_VIEWER_OWNER_XAUTHORITY";
const char* const OWNER_TEST = "ViewerControlTest.OwnerOfAViewer";

/// Well B3 (row 1, column 2), no grid scan: four time points, 2 s apart (0 to 6000 ms).
const Location& plateLocation()
{
    static const Location location = zv::test::locationAt(1, 2, 0);
    return location;
}

void writePlate(const fs::path& xvol)
{
    zv::test::AcquisitionPlan plan = zv::test::volumeSeries(4, {plateLocation()});
    plan.areas = {zv::test::areaOf(1, 0, 1, 7, 1)};
    zv::test::writeAcquisition(boost::filesystem::path(xvol.string()), plan);
}

/// text in single quotes for the shell.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::size_t occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

/// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    const std::string stat = zv::test::readFile(fs::path("/proc") / std::to_string(pid) / "stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class ViewerControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* owner = std::getenv(OWNER_VARIABLE);
        folder = owner != nullptr ? fs::path(owner) : dir.path();
        xvol = folder / "plate.xvol";
        if (owner == nullptr) {
            writePlate(xvol);
            ASSERT_FALSE(HasFatalFailure());
        }
        writeViewerScript();
        QSettings().setValue(StorageBridge::VIEWER_PROGRAM_KEY, QString::fromStdString(script.string()));
        ASSERT_TRUE(coordinator.load(boost::filesystem::path(xvol.string())));
        ASSERT_EQ(coordinator.mode(), zv::storage::OpenedFilesCoordinator::Mode::XVOL_READING);
        vol = volOfPlateLocation();
        ASSERT_FALSE(vol.empty());
    }

    void TearDown() override
    {
        bridge.reset();
        if (coordinator.mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(true);
    }

    /// In the program's place: notes the arguments, then becomes the program with the viewer's
    /// user and display and the token the bridge handed over.
    void writeViewerScript()
    {
        std::string environment;
        const QProcessEnvironment user = home.environment();
        for (const QString& name : user.keys())
            environment += " " + name.toStdString() + "=" + quoted(user.value(name).toStdString());
        const char* ownerDisplay = std::getenv(OWNER_DISPLAY_VARIABLE);
        const char* ownerXauthority = std::getenv(OWNER_XAUTHORITY_VARIABLE);
        if (ownerDisplay == nullptr || ownerXauthority == nullptr)
            display.emplace();
        environment += " DISPLAY=" + quoted(display ? display->name() : ownerDisplay)
                       + " XAUTHORITY=" + quoted(display ? display->xauthority() : ownerXauthority);
        const std::string recorded = (folder / "arguments").string();
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > " << quoted(recorded + ".part") << " && mv "
                              << quoted(recorded + ".part") << " " << quoted(recorded) << "\n"
                              << "exec env -i" << environment << " ZV_TCP_LINK_TOKEN=\"$ZV_TCP_LINK_TOKEN\" "
                              << quoted(ZV_SARNIK) << " \"$@\" --verbose 2>" << quoted(console.string()) << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    fs::path volOfPlateLocation() const
    {
        const auto& archive = coordinator.mainXvolFile();
        const zv::storage::AssayIndex index = archive.index();
        for (const auto& record : index.volMetaData())
            if (record.location().well().x().value() == 1 && record.location().well().y().value() == 2)
                return fs::path((archive.path().parent_path() / record.filename().value()).string());
        return {};
    }

    std::string consoleText() const { return zv::test::readFile(console); }

    /// Waits until the viewer's console satisfies condition, the bridge's events running.
    bool waitForConsole(const std::function<bool(const std::string&)>& condition)
    {
        return zv::test::waitUntil([&] { return condition(consoleText()); },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(START_TIMEOUT));
    }

    bool waitForConsole(const std::string& fragment)
    {
        return waitForConsole([&](const std::string& text) { return text.find(fragment) != std::string::npos; });
    }

    /// The viewer's process id, 0 when none runs.
    qint64 viewerPid() const
    {
        auto* process = bridge->findChild<QProcess*>();
        return process != nullptr && process->state() != QProcess::NotRunning ? process->processId() : 0;
    }

    /// Opens the plate's location in the viewer at 2000 ms, then moves it to 4000 ms (two of its
    /// time points); the viewer's process id.
    qint64 showAndMove()
    {
        EXPECT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 2000.0)) << consoleText();
        const qint64 pid = viewerPid();
        EXPECT_NE(pid, 0);
        const std::optional<std::string> arguments = zv::test::waitForFile(folder / "arguments", START_TIMEOUT);
        EXPECT_TRUE(arguments);
        const QStringList given = QString::fromStdString(arguments.value_or("")).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(given.mid(0, 3), QStringList({"--zv=OFF", "--stage=OFF", "--disableUpdate"}));
        EXPECT_EQ(given.size(), 4);
        EXPECT_TRUE(given.value(3).startsWith("-p=")) << given.value(3).toStdString();

        EXPECT_TRUE(waitForConsole("request to open vol file " + vol.string() + " at timestamp 2000")) << consoleText();
        EXPECT_TRUE(waitForConsole("Succesfully loaded file: " + vol.string())) << consoleText();
        EXPECT_EQ(consoleText().find("TCP connection refused"), std::string::npos) << consoleText();

        // The same location at another time point moves the frame. Until the file's frames are
        // there the viewer refuses the move (and says so: no frame accessor yet, or no frame at
        // that time yet); the page asks again, as a user would.
        const auto refusalsIn = [](const std::string& text) {
            return occurrences(text, "request to setFrame while frameAccessor has not been created yet")
                   + occurrences(text, "setFrame 4000 refused");
        };
        const std::string applied = "request to setFrame 4000";
        for (bool done = false; !done && !::testing::Test::HasFailure();) {
            const std::size_t refusals = refusalsIn(consoleText());
            EXPECT_TRUE(bridge->openVolFileInSarnik(1, 2, 0, 4000.0));
            EXPECT_TRUE(waitForConsole([&](const std::string& text) {
                return text.find(applied) != std::string::npos || refusalsIn(text) > refusals;
            })) << consoleText();
            done = consoleText().find(applied) != std::string::npos;
        }
        // Opened once: the move was no second "openVol".
        EXPECT_EQ(occurrences(consoleText(), "request to open vol file "), 1u) << consoleText();
        return pid;
    }

    UserHome home;
    std::optional<zv::test::PrivateDisplay> display;
    zv::test::TemporaryDir dir;
    fs::path folder;
    fs::path xvol;
    fs::path vol;
    fs::path script = dir / "viewer.sh";
    fs::path console = dir / "viewer-console.txt";
    zv::test::IsolatedSettings settings;
    std::unique_ptr<zv::webpanel::WebChannelHelper> channel = zv::webpanel::WebChannelHelper::create(0);
    zv::storage::OpenedFilesCoordinator coordinator;
    zv::storage::RecordStore records{zv::storage::StorageType::Sqlite3};
    std::unique_ptr<StorageBridge> bridge =
        std::make_unique<StorageBridge>(*channel, coordinator, records, zv::storage::FileSystem::instance());
};

TEST_F(ViewerControlTest, TheControlShowsTheLocationInTheRealViewerWhichEndsWithTheControl)
{
    const qint64 pid = showAndMove();
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(ended(pid));
    bridge.reset();
    EXPECT_TRUE(ended(pid)) << "the viewer outlived the control that started it";
}

// The owner's half of the next case: in a process of its own, it shows the location, says which
// process the viewer is and waits to be ended.
TEST_F(ViewerControlTest, OwnerOfAViewer)
{
    if (std::getenv(OWNER_VARIABLE) == nullptr)
        GTEST_SKIP() << "run by ViewerOwnerTest.TheViewerEndsWhenItsOwnerProcessEnds";
    const qint64 pid = showAndMove();
    ASSERT_FALSE(HasFailure());
    std::cout << "viewer " << pid << std::endl;
    QEventLoop().exec();
}

TEST(ViewerOwnerTest, TheViewerEndsWhenItsOwnerProcessEnds)
{
    zv::test::TemporaryDir dir;
    writePlate(dir / "plate.xvol");
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::PrivateDisplay display;
    // The folders the owner makes for itself go with this case's, though it is killed.
    zv::test::PeerProcess owner(
        {QCoreApplication::applicationFilePath().toStdString(), std::string("--gtest_filter=") + OWNER_TEST},
        {{OWNER_VARIABLE, dir.path().string()},
         {OWNER_DISPLAY_VARIABLE, display.name()},
         {OWNER_XAUTHORITY_VARIABLE, display.xauthority()},
         {"TMPDIR", dir.path().string()}});
    ASSERT_TRUE(owner.started());
    // The owner starts the viewer, opens the file and moves it, each with its own wait, before
    // it says which process the viewer is.
    const std::optional<std::string> line = owner.waitForLine("viewer ", 3 * START_TIMEOUT);
    ASSERT_TRUE(line) << owner.output();
    const qint64 pid = std::stoll(*line);
    ASSERT_FALSE(ended(pid));
    // The owner alone, as a crash or the user's kill would end it.
    ASSERT_EQ(::kill(static_cast<pid_t>(owner.pid()), SIGKILL), 0);
    EXPECT_TRUE(zv::test::waitUntil([pid] { return ended(pid); },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(START_TIMEOUT)))
        << "the viewer outlived the process that started it";
}

} // namespace
} // namespace zv::app::test
