// Kelvo started as a user starts it: each case a real process on an X display of its own with a
// user of its own; the program's console, log, windows and exit code are what the cases read. The
// installed updater is a stub that records how it was started.

#include <appentry/testing/AppProcess.h>

#include <networking/LocalApi.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>

#include <testsupport/WaitForFile.h>

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;

class KelvoProcess : public AppProcess
{
public:
    KelvoProcess(const UserHome& home, const QStringList& arguments, const std::map<QString, QString>& environment = {})
        : AppProcess(QStringLiteral(ZV_KELVO), "Kelvo", home, arguments, environment)
    {
    }
};

/// The emulated ZV-K2 (model 4) on the optical bench's mock data, every log line on the console.
const QStringList INSTRUMENT{"--zv", "ZVK2", "--stage=OFF", "--mock_data", ZV_BENCH_MOCKDATA, "--verbose"};

/// A small .vol of two time points.
fs::path writeVol(const fs::path& path)
{
    zv::test::AcquisitionPlan plan(zv::test::smallVolumes());
    plan.timePoints = 2;
    plan.frames = [](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        for (int cycle = 0; cycle < 2; ++cycle)
            frames.emplace_back(zv::test::volumeAt(location, -1, cycle));
        return frames;
    };
    zv::test::writeAcquisition(boost::filesystem::path(path.string()), plan);
    return path;
}

/// The shared data folder with an installed updater of the packaged version: a script that
/// writes its one argument and the local API's token into record (aside, then renamed).
fs::path installStubUpdater(const fs::path& publicFolder, const fs::path& record)
{
    const fs::path bin = publicFolder / "KelvoUpdater" / "bin" / "update";
    fs::create_directories(bin);
    std::ofstream(bin / "current_version.txt") << "1.0.0.25\n";
    const fs::path program = bin / "KelvoUpdater";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "printf '%s\\n%s\\n' \"$1\" \"$ZV_LOCAL_API_TOKEN\" > '" << record.string()
                           << ".part' && mv '" << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    for (fs::path folder = bin; folder != publicFolder.parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::owner_all);
    return program;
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

std::size_t positionOf(const std::string& text, const std::string& fragment)
{
    return text.find(fragment);
}

TEST(KelvoExitsTest, AnUnknownOptionEndsWithOneBeforeTheInstrumentWithTheLogAndDiagnostics)
{
    // The parser offers no help option: asking for help is an unknown option too.
    for (const char* option : {"--noSuchOption", "--help"}) {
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
                       {{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                        {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"},
                        // Started without an OpenMP wait policy: the program gives itself the passive one.
                        {"OMP_WAIT_POLICY", QString()}});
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

    // The page's close button: the rightmost of the title bar's window buttons.
    const Window window = *firstOf(*shown, Window::Kind::Normal);
    ASSERT_TRUE(runTool(window, QStringLiteral("xdotool"),
                        {"mousemove", "--sync", "--window", QString::fromStdString(window.id),
                         QString::number(window.width - 12), "15", "click", "1"}));
    EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.crashSignal(), 0);
    const std::string output = kelvo.output();
    const std::size_t returned = positionOf(output, "app.exec() returned 0");
    const std::size_t deleted = positionOf(output, "main: deleted api.");
    const std::size_t python = positionOf(output, "main: Python shut down.");
    ASSERT_NE(returned, std::string::npos) << output;
    ASSERT_NE(deleted, std::string::npos) << output;
    ASSERT_NE(python, std::string::npos) << output;
    EXPECT_LT(returned, deleted);
    EXPECT_LT(deleted, python);
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
}

} // namespace
} // namespace zv::app::test
