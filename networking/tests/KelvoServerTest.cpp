// The local HTTP API through its gateway (and curl) against a real server on its own thread, with
// a real updater installer in a temporary folder and small fakes of the user interface, the
// microscope database and the protocol informer.

#include "Curl.h"
#include <networking/testing/Fakes.h>
#include "RawClient.h"
#include <testsupport/PeerProcess.h>
#include <testsupport/ServerThread.h>

#include <networking/KelvoGateway.h>
#include <networking/KelvoServer.h>
#include <networking/LocalApi.h>
#include <networking/RestClient.h>

#include <crypto/testing/TestKeys.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/testing/FakeZipExtractor.h>
#include <zvtools/testing/TestZvPaths.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/PathUtils.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace zv::networking {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using local_api::INSTALL_PROBLEM_MESSAGE;
using local_api::INSTALL_PROBLEM_TITLE;

// 20 seconds, the most a direct request of a test may take. It bounds a hanging server and is no
// expected duration.
const RestClient::Milliseconds TIMEOUT(20000);
const VersionNumber PACKAGE_VERSION(1, 2, 0, 0);

/// A client that keeps every answer it got, per path.
class RecordingClient : public RestClient
{
public:
    using RestClient::RestClient;
    // The gateway works on a RestClient reference and reaches this override, so its polls are
    // recorded too. post() is not overridden, which keeps POST requests out of the list. A failed
    // request is kept as nullopt.
    std::optional<QJsonObject> get(const std::string& path, const Milliseconds& timeout) const override
    {
        auto answer = RestClient::get(path, timeout);
        answers.push_back({path, answer});
        return answer;
    }
    // Mutable because get() is const. There is no lock: the list is used from the test's thread
    // only, and the test that needs a second thread makes a plain RestClient there.
    mutable std::vector<std::pair<std::string, std::optional<QJsonObject>>> answers;
};

/// Lets the test thread's events run for a while, so that a server on this thread can answer.
void runEventsFor(std::chrono::milliseconds time)
{
    // A nested event loop rather than a sleep: objects that live on this thread get their timers
    // and socket events meanwhile.
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// A test first arranges the fakes, then calls startServer(), talks through gateway, client or
// curl, and calls stopServer() before it looks at what the fakes recorded. The server is not
// started by the fixture itself, because the fakes are read from the server's side once it runs.
class KelvoServerTest : public ::testing::Test
{
protected:
    /// The update key of this process (which installs) is the public key of the tests' pair.
    KelvoServerTest()
    {
        fs::create_directories(keys->string());
        // The key is in the folder before the folder is announced, so no lookup can find it empty.
        // signatureOf() signs with the private half by default, which is why its signatures hold.
        fs::copy_file(crypto::test::testKeys().publicKey, fs::path(keys->string()) / "update_validation.pem");
        zv::tests::pushTestingPublicKeysPath(keys);
    }

    ~KelvoServerTest() override
    {
        // The gateway was built on *client and goes first. The server then has to be destroyed on
        // its own thread while the thread still runs; left to the members' destruction, it would
        // die on the test's thread.
        gateway.reset();
        client.reset();
        stopServer();
    }

    /// Builds and starts the server on its thread; the fakes are set up by now. The client gets
    /// the server's token, as the updater does, through its environment.
    void startServer()
    {
        // Building and starting happen on the same thread, since Qt ties sockets and timers to the
        // thread they are made on. start() gives the port, or 0 when it cannot listen.
        port = serverThread.run([&] {
            server = std::make_unique<KelvoServer>(ui, database, informer, installer);
            return server->start();
        });
        ASSERT_GT(port, 0);
        token = server->localApiToken();
        // Neither the client nor the gateway is handed the token, so the variable is set before
        // both are built and is kept as long as the fixture lives.
        tokenVariable = std::make_unique<test::ScopedEnv>(local_api::TOKEN_VARIABLE, token);
        client = std::make_unique<RecordingClient>(static_cast<std::uint16_t>(port));
        gateway = std::make_unique<KelvoGateway>(*client, static_cast<std::uint16_t>(port));
    }

    /// Destroys the server on its thread, which waits for its installer worker.
    void stopServer()
    {
        // A second call finds a null pointer and does nothing, so a test may stop the server early
        // and leave the repetition to the destructor. Checks that something did not happen, or
        // happened once, belong after this call: no installation is running any more.
        serverThread.run([&] { server.reset(); });
    }

    /// A package in the downloads folder, as the updater leaves it there.
    fs::path writePackage(const std::vector<test::ZipEntryFixture>& entries)
    {
        const fs::path package = installer.getDownloadedPackagePath(PACKAGE_VERSION).asStd();
        fs::create_directories(package.parent_path());
        const QByteArray bytes = test::FakeZipExtractor::archiveOf(entries);
        // The temporary stream is closed at the end of this statement, so the package is complete
        // on the disk when its path is returned for signing. Opening truncates, so calling this
        // again replaces a package that was altered or removed.
        std::ofstream(package, std::ios::binary).write(bytes.constData(), bytes.size());
        return package;
    }

    std::string tokenHeader() const { return std::string(local_api::TOKEN_HEADER) + ": " + token; }

    /// The package's signature as a release publishes it, by the tests' key unless another is given.
    static std::string signatureOf(const fs::path& package, const fs::path& key = crypto::test::testKeys().privatePkcs8)
    {
        return crypto::test::base64Signature(package, key);
    }

    /// An installation request as curl sends it, with the token.
    test::CurlAnswer postInstall(const QJsonObject& body) const
    {
        // The gateway tells only whether a request succeeded. Tests that look at the status and
        // the body of a refusal go through curl instead.
        return test::curl("POST", port, local_api::INSTALL_UPDATER,
                          QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), {tokenHeader()});
    }

    test::IsolatedSettings settings;
    // The order of the members matters from here on. The installer is built on paths, extractor
    // and delays, the server on the fakes and the installer, and members are destroyed in reverse
    // order, so each user goes before what it uses.
    test::TemporaryDir dir;
    const std::shared_ptr<boost::filesystem::path> keys =
        std::make_shared<boost::filesystem::path>((dir / "keys").string());
    test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer{paths, IFileSystem::os(), extractor, delays};
    // Where the content of a package lands: its entry bin/update/current_version.txt becomes
    // current_version.txt in this folder.
    const fs::path updaterFolder = dir / "public" / "KelvoUpdater" / "bin" / "update";
    test::FakeUi ui;
    test::FakeDatabase database;
    test::FakeInformer informer;
    test::ServerThread serverThread;
    std::unique_ptr<KelvoServer> server;
    int port = 0;
    std::string token;
    std::unique_ptr<test::ScopedEnv> tokenVariable;
    std::unique_ptr<RecordingClient> client;
    std::unique_ptr<KelvoGateway> gateway;
};

TEST_F(KelvoServerTest, TellsTheApiVersionAndTheApplication)
{
    startServer();
    // The API has a version of its own, separate from the application's version asked for next.
    EXPECT_EQ(client->get(local_api::API_INFO, TIMEOUT), (QJsonObject{{"version", "1.0.0.0"}}));
    EXPECT_EQ(gateway->getKelvoVersion(), VersionNumber::currentVersion);
    EXPECT_EQ(gateway->getKelvoReleaseType(), "stable");
    // The installation above the binaries folder, as the installer tells the updater it starts.
    EXPECT_EQ(gateway->getKelvoInstallationFolder(), dir.path().string());
    EXPECT_EQ(gateway->getPort(), port);
}

TEST_F(KelvoServerTest, ListsTheMicroscopesAndProtocolsInTheirOrder)
{
    database.microscopes = {{"AB-12", "ZV-K3", "2026-01-02"}, {"CD-34", "ZV09", ""}};
    // The values are given by position, in the order displayName, uuid, type, installDate, path,
    // version, apiVersion, bindingsVersion, pythonVersion. Swapping two of them still compiles,
    // and only the comparison with the JSON below shows it. An empty lastUsed above is likewise
    // sent as "", not left out.
    informer.protocols = {{"Cell count", "u-1", "segmentation", "2026-03-04", "/p/count", "1.2.3", "5", "2.0", "3.11"}};
    startServer();
    const QJsonObject microscopes = QJsonDocument::fromJson(R"({"microscopes": [
        {"serialNumber": "AB-12", "model": "ZV-K3", "lastUsed": "2026-01-02"},
        {"serialNumber": "CD-34", "model": "ZV09", "lastUsed": ""}]})")
                                        .object();
    EXPECT_EQ(client->get(local_api::MICROSCOPES, TIMEOUT), microscopes);
    const QJsonObject protocols = QJsonDocument::fromJson(R"({"protocols": [
        {"displayName": "Cell count", "uuid": "u-1", "type": "segmentation", "installDate": "2026-03-04",
         "path": "/p/count", "version": "1.2.3", "apiVersion": "5", "bindingsVersion": "2.0", "pythonVersion": "3.11"}]})")
                                      .object();
    EXPECT_EQ(client->get(local_api::PROTOCOLS, TIMEOUT), protocols);
}

TEST_F(KelvoServerTest, NoMicroscopesAndNoProtocolsAreEmptyLists)
{
    startServer();
    // The key is there even when its list is empty, so a client can tell "none" from an answer
    // that carries an error.
    EXPECT_EQ(client->get(local_api::MICROSCOPES, TIMEOUT), (QJsonObject{{"microscopes", QJsonArray()}}));
    EXPECT_EQ(client->get(local_api::PROTOCOLS, TIMEOUT), (QJsonObject{{"protocols", QJsonArray()}}));
}

TEST_F(KelvoServerTest, AFailingCollaboratorIsAnsweredWithItsErrorAndStatus200)
{
    database.failure = true;
    startServer();
    test::LogCapture log;
    // Asked with curl to see the status: the failure is told in the body alone, under "error", so
    // a client that checks only the status would take it for success.
    const auto answer = test::curl("GET", port, local_api::MICROSCOPES, std::nullopt, {tokenHeader()});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object(),
              (QJsonObject{{"error", "microscopes.json is unreadable"}}));
    EXPECT_TRUE(
        log.contains("Request to /kelvo/microscopes failed: microscopes.json is unreadable", spdlog::level::err));
    // The exception ended one request, not the server.
    EXPECT_TRUE(client->get(local_api::API_INFO, TIMEOUT).has_value());
}

TEST_F(KelvoServerTest, SkippedVersionsComeFromTheSettingsAsStored)
{
    startServer();
    struct Case
    {
        std::optional<QString> stored;
        QJsonArray answer;
        std::vector<VersionNumber> versions;
    };
    // An empty setting counts like a missing one. The server passes other text on without checking
    // it, and the gateway leaves out what is no version, so "not a version" is in the JSON answer
    // but gives an empty vector and a warning.
    const std::vector<Case> cases = {
        {std::nullopt, QJsonArray(), {}},
        {"", QJsonArray(), {}},
        {"2.3.1", QJsonArray{"2.3.1"}, {VersionNumber(2, 3, 1, 0)}},
        {"not a version", QJsonArray{"not a version"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
        {
            QSettings stored(QCoreApplication::organizationName(), "common");
            if (c.stored)
                stored.setValue("sarnikui/versionToSkip", *c.stored);
            else
                stored.remove("sarnikui/versionToSkip");
            // Written out before the request below. The server has been running since before the
            // loop, so it has to read the setting anew for each request for these cases to hold.
            stored.sync();
        }
        EXPECT_EQ(client->get(local_api::SKIP_VERSIONS, TIMEOUT), (QJsonObject{{"skipVersions", c.answer}}));
        test::LogCapture log;
        EXPECT_EQ(gateway->getSkipVersions(), c.versions);
        EXPECT_EQ(log.contains("Invalid skipVersion found in registry not a version", spdlog::level::warn),
                  c.stored == "not a version");
    }
}

TEST_F(KelvoServerTest, TheUpdateDecisionIsPendingWhileTheDialogIsOpen)
{
    // Long enough for a poll to arrive while the dialog is open. The POST is answered before the
    // user has decided, and the gateway learns the decision by polling.
    ui.dialogTime = 400ms;
    ui.accept = true;
    startServer();
    // Before any update was offered, the status is "rejected", never "pending" or "accepted".
    EXPECT_EQ(client->get(local_api::ACCEPT_UPDATE, TIMEOUT), (QJsonObject{{"status", "rejected"}}));
    // The request above was recorded as well, and its "rejected" would otherwise be the first
    // status in the list.
    client->answers.clear();
    EXPECT_TRUE(gateway->sendNewUpdateNotification(VersionNumber(2, 3, 1, 0), "Faster."));

    std::vector<QString> statuses;
    for (const auto& [path, answer] : client->answers) {
        EXPECT_EQ(path, local_api::ACCEPT_UPDATE);
        statuses.push_back(answer.value_or(QJsonObject()).value("status").toString());
    }
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), "pending");
    EXPECT_EQ(statuses.back(), "accepted");
    const auto dialogs = ui.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].first, "2.3.1.0");
    EXPECT_EQ(dialogs[0].second, "New version available: 2.3.1.0\nCurrent version: "
                                     + VersionNumber::currentVersion.str(false) + "\n\nFaster.");
    // Reading the decision does not use it up: the gateway has already seen "accepted", and it is
    // still there.
    EXPECT_EQ(client->get(local_api::ACCEPT_UPDATE, TIMEOUT), (QJsonObject{{"status", "accepted"}}));
}

TEST_F(KelvoServerTest, ADeclinedUpdateIsRejected)
{
    ui.accept = false;
    startServer();
    EXPECT_FALSE(gateway->sendNewUpdateNotification(VersionNumber(2, 3, 1, 0), ""));
    EXPECT_EQ(ui.dialogs().size(), 1u);
    EXPECT_EQ(client->get(local_api::ACCEPT_UPDATE, TIMEOUT), (QJsonObject{{"status", "rejected"}}));
}

TEST_F(KelvoServerTest, ANotificationIsAnsweredOnlyOnceItsBoxIsClosed)
{
    // Unlike the offer of an update, this request is held open until the box closes. The clock
    // starts before the request, so an answer sent at once would come in below 300 ms.
    ui.boxTime = 300ms;
    startServer();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(gateway->sendUserNotification("Title", "Message"));
    EXPECT_GE(clock.elapsed(), 300);
    const auto shown = ui.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Title");
    EXPECT_EQ(shown[0].second, "Message");
}

TEST_F(KelvoServerTest, ARequestWithoutARequiredKeyIsAnsweredWithAnErrorAndChangesNothing)
{
    startServer();
    struct Case
    {
        const char* route;
        QJsonObject body;
        QString error;
    };
    // One key missing, one of the wrong type, and an offer without its notes. Each is refused
    // before anything is shown, so a request takes effect only once its keys have been read.
    const std::vector<Case> cases = {
        {local_api::NOTIFICATION, {{"title", "T"}}, "Key not found: message"},
        {local_api::NOTIFICATION,
         {{"title", QJsonObject()}, {"message", "M"}},
         "Cannot convert key title, type=QVariantMap to QString"},
        {local_api::NEW_VERSION, {{"newVersion", "2.0.0.0"}}, "Key not found: releaseNotes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        test::LogCapture log;
        EXPECT_EQ(client->post(c.route, c.body, TIMEOUT), (QJsonObject{{"error", c.error}}));
        EXPECT_TRUE(log.contains(c.error.toStdString(), spdlog::level::err));
    }
    EXPECT_EQ(client->get(local_api::ACCEPT_UPDATE, TIMEOUT), (QJsonObject{{"status", "rejected"}}));
    stopServer();
    EXPECT_TRUE(ui.notifications().empty());
    EXPECT_TRUE(ui.dialogs().empty());
    EXPECT_TRUE(extractor.calls().empty());
}

TEST_F(KelvoServerTest, TheUpdaterIsInstalledAndStartedWithThePortAndTheToken)
{
    if (!test::inFreshProcess())
        return;
    // The updater in place (the package carries only its version), a stub that tells how it ran.
    fs::create_directories(updaterFolder);
    {
        // The script writes the token first, then the arguments under a temporary name, and
        // renames that file last. Once arguments.txt appears, both files are complete, so waiting
        // for this one file is enough. The inner block closes the stream before the program is
        // started, as Linux does not run a file that is open for writing.
        std::ofstream stub(updaterFolder / "KelvoUpdater");
        // Named by its folder: the updater is started from the descriptor it was checked on
        // (/proc/self/fd/N), which tells nothing of where it lies.
        stub << "#!/bin/sh\nfolder='" << updaterFolder.string()
             << "'\n"
                "printf '%s' \"$ZV_LOCAL_API_TOKEN\" > \"$folder/token.txt\"\n"
                "printf '%s' \"$*\" > \"$folder/arguments.tmp\"\n"
                "mv \"$folder/arguments.tmp\" \"$folder/arguments.txt\"\n";
    }
    // A file made by a stream is not executable. The permissions are replaced, not added to: owner
    // everything, group read and execute, others nothing (0750).
    fs::permissions(updaterFolder / "KelvoUpdater",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    startServer();
    EXPECT_TRUE(gateway->installKelvoUpdater(Path(package), signatureOf(package)));
    EXPECT_EQ(test::waitForFile(updaterFolder / "arguments.txt", 20s), std::to_string(port));
    EXPECT_EQ(test::readFile(updaterFolder / "token.txt"), token);
    stopServer();
    EXPECT_FALSE(fs::exists(package));
    EXPECT_EQ(test::readFile(updaterFolder / "current_version.txt"), "1.2.0.0");
    EXPECT_TRUE(ui.notifications().empty());
}

TEST_F(KelvoServerTest, AFailedInstallationTellsTheUserOnceAndRemovesThePackage)
{
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
    };
    // Each in a server of its own: the collaborators are set before it runs.
    extractor.returnFalse();
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    startServer();
    // True means that the package was accepted, not that it was installed. The installation runs
    // on the server's worker afterwards, and its failure reaches the user as a notification.
    EXPECT_TRUE(gateway->installKelvoUpdater(Path(package), signatureOf(package)));
    // The first notification is awaited with the server running, and the count is taken after it
    // has stopped. A second one, sent late, would be counted too.
    ASSERT_TRUE(ui.waitForNotifications(1));
    stopServer();
    const auto shown = ui.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, INSTALL_PROBLEM_TITLE);
    EXPECT_EQ(shown[0].second, INSTALL_PROBLEM_MESSAGE);
    EXPECT_FALSE(fs::exists(package));
}

TEST_F(KelvoServerTest, AnUpdaterThatCannotBeStartedTellsTheUserOnce)
{
    // Installed, but the package held no program.
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    startServer();
    test::LogCapture log;
    EXPECT_TRUE(gateway->installKelvoUpdater(Path(package), signatureOf(package)));
    ASSERT_TRUE(ui.waitForNotifications(1));
    stopServer();
    EXPECT_EQ(ui.notifications().size(), 1u);
    EXPECT_TRUE(log.contains("KelvoUpdater could not be found at", spdlog::level::warn));
    // The installation itself succeeded, so its package is gone although the start failed. In the
    // next test nothing is installed, and the package stays.
    EXPECT_FALSE(fs::exists(package));
    // The updater gets the token through its environment, and messages about a failed start must
    // not give it away.
    EXPECT_FALSE(log.contains(token));
}

TEST_F(KelvoServerTest, AnUpdaterStillInUseTellsTheUserOnceAndKeepsThePackageForLater)
{
    if (!test::inFreshProcess())
        return;
    // A running program cannot be opened for writing: copy a real one in place and run it
    // (spawned plainly: ThreadSanitizer cannot follow the way Qt starts a process).
    fs::create_directories(updaterFolder);
    const fs::path program = updaterFolder / "KelvoUpdater";
    fs::copy_file("/bin/sleep", program);
    // Sleeps for 60 seconds, so that the program is in use during the whole attempt, and is killed
    // once the server has stopped.
    zv::test::PeerProcess running({program.string(), "60"});
    ASSERT_TRUE(running.started()) << running.output();
    const QDeadlineTimer started(20000);
    std::error_code error;
    // Right after the fork the child still runs the test's own program; the copy is in use only
    // once the child has executed it, which /proc/<pid>/exe shows. The overload with an error code
    // keeps an unreadable link from throwing, and the wait ends after 20 seconds at the latest.
    while (fs::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe", error) != program
           && !started.hasExpired())
        runEventsFor(10ms);
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    startServer();
    EXPECT_TRUE(gateway->installKelvoUpdater(Path(package), signatureOf(package)));
    ASSERT_TRUE(ui.waitForNotifications(1));
    stopServer();
    running.kill();
    EXPECT_EQ(ui.notifications().size(), 1u);
    // The installer asks for a delay 100 times before it gives up, and nothing was extracted by
    // then.
    EXPECT_EQ(delays.delays().size(), 100u);
    EXPECT_TRUE(extractor.calls().empty());
    EXPECT_TRUE(fs::exists(package));
}

TEST_F(KelvoServerTest, OnlyAFileOfTheDownloadsFolderIsInstalled)
{
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    const fs::path downloads = package.parent_path();
    // It has the file name of a genuine package, so the name alone must not be enough.
    const fs::path outside = dir.writeFile("elsewhere/KelvoUpdater-1.2.0.0.zip", "{}");
    fs::create_symlink(outside, downloads / "link.zip");
    fs::create_directories(downloads / "folder.zip");
    startServer();
    // A plain path outside, a link that lies inside but leads out, a climb through "..", a missing
    // file, a folder with a package's ending, the downloads folder itself, a bare name and an
    // empty path. All get the same answer, so it does not tell which files exist.
    const std::vector<std::string> sources = {
        outside.string(),
        (downloads / "link.zip").string(),
        (downloads / ".." / ".." / "elsewhere" / "KelvoUpdater-1.2.0.0.zip").string(),
        (downloads / "missing.zip").string(),
        (downloads / "folder.zip").string(),
        downloads.string(),
        "KelvoUpdater-1.2.0.0.zip",
        "",
    };
    // A valid signature of the genuine package. The error below speaks of the folder, not of the
    // signature, so the place is judged first.
    const std::string signature = signatureOf(package);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        test::LogCapture log;
        // A refusal is an error status, with its reason in the body; the gateway sees it fail.
        const test::CurlAnswer answer =
            postInstall({{"source", QString::fromStdString(source)}, {"signature", QString::fromStdString(signature)}});
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body, R"({"error":"The updater package is not a file of the downloads folder"})");
        EXPECT_FALSE(gateway->installKelvoUpdater(Path(source), signature));
        // One for the request by curl and one for the gateway's.
        EXPECT_EQ(log.matching("Refusing to install an updater package from outside the downloads folder").size(), 2U);
        EXPECT_TRUE(log.contains("Refusing to install an updater package from outside the downloads folder",
                                 spdlog::level::warn));
    }
    stopServer();
    EXPECT_TRUE(extractor.calls().empty());
    EXPECT_TRUE(ui.notifications().empty());
    // A file refused for its place is left alone. Only a package in the downloads folder with a
    // bad signature is deleted.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(package));
}

/// Whatever lies in the shared downloads folder may be of any size: the check reads no more than the
/// largest package the update channel serves, and refuses a larger one as unsigned.
TEST_F(KelvoServerTest, APackageLargerThanTheUpdateChannelServesIsRefusedUnreadWhole)
{
    startServer();
    test::LogCapture log;
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    // Taken before the file grows by zeros to one byte over the limit, the smallest size that is
    // refused. The signature no longer fits either, and the answer is the same as for a bad one,
    // so only the log message below proves that the size was the reason. 268435456 is 256 * 1024 *
    // 1024.
    const std::string signature = signatureOf(package);
    // Sparse: the bytes cost nothing on the disk.
    fs::resize_file(package, KelvoUpdaterInstaller::MAX_PACKAGE_SIZE + 1);
    const test::CurlAnswer answer = postInstall(
        {{"source", QString::fromStdString(package.string())}, {"signature", QString::fromStdString(signature)}});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, R"({"error":"The updater package's signature is not valid"})");
    EXPECT_TRUE(log.contains(": it holds more than the 268435456 bytes of the largest package the update channel "
                             "serves",
                             spdlog::level::err));
    EXPECT_FALSE(fs::exists(package));
    stopServer();
    EXPECT_TRUE(extractor.calls().empty());
}

/// The downloads folder is shared by every user: the application checks the signature itself on
/// the bytes it would install, whatever the updater checked before.
TEST_F(KelvoServerTest, APackageWhoseSignatureDoesNotHoldIsRefusedWithAnErrorStatusAndNothingIsInstalled)
{
    struct Case
    {
        std::string name;
        // A function, because the package has to be written before it can be signed.
        std::function<std::string(const fs::path& package)> signature; // planted after the package
        // Runs after signing, so a change made here breaks a signature that was good. By default
        // nothing is changed.
        std::function<void(const fs::path& package)> tamper = [](const fs::path&) {};
    };
    const std::vector<Case> cases = {
        {"bytes changed after signing", [](const fs::path& package) { return signatureOf(package); },
         [](const fs::path& package) {
             // A well-formed archive with the same version and a program added: only the signature
             // tells it from the signed one.
             const QByteArray other = test::FakeZipExtractor::archiveOf(
                 {{"bin/update/current_version.txt", "1.2.0.0"}, {"bin/update/KelvoUpdater", "#!/bin/sh\n"}});
             std::ofstream(package, std::ios::binary | std::ios::trunc).write(other.constData(), other.size());
         }},
        {"signed by another key",
         [](const fs::path& package) { return signatureOf(package, crypto::test::testKeys().otherPrivate); }},
        {"signature that is no Base64", [](const fs::path&) { return std::string("not*base64"); }},
        {"empty signature", [](const fs::path&) { return std::string(); }},
    };
    startServer();
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        test::LogCapture log;
        fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
        std::string signature = refused.signature(package);
        refused.tamper(package);
        const test::CurlAnswer answer = postInstall(
            {{"source", QString::fromStdString(package.string())}, {"signature", QString::fromStdString(signature)}});
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body, R"({"error":"The updater package's signature is not valid"})");
        // The log names the resolved path. The package is already deleted and canonical() fails
        // for a missing file, so its folder is resolved instead.
        EXPECT_TRUE(log.contains("Refusing to install an updater package whose signature does not hold: "
                                     + fs::canonical(package.parent_path()).string(),
                                 spdlog::level::warn));
        // A refused package is removed; planted again, the gateway's request fails as well.
        EXPECT_FALSE(fs::exists(package));
        package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
        signature = refused.signature(package);
        refused.tamper(package);
        EXPECT_FALSE(gateway->installKelvoUpdater(Path(package), signature));
        EXPECT_FALSE(fs::exists(package));
    }
    // Without a signature, or a source, the request is refused as malformed.
    const fs::path package = writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    const test::CurlAnswer unsigned_ = postInstall({{"source", QString::fromStdString(package.string())}});
    EXPECT_EQ(unsigned_.status, 400);
    EXPECT_EQ(unsigned_.body, R"({"error":"Key not found: signature"})");
    const test::CurlAnswer sourceless = postInstall({{"signature", QString::fromStdString(signatureOf(package))}});
    EXPECT_EQ(sourceless.status, 400);
    EXPECT_EQ(sourceless.body, R"({"error":"Key not found: source"})");
    // A missing key is noticed before the package is touched: status 400 and the file stays, where
    // a bad signature gives 403 and removes it.
    EXPECT_TRUE(fs::exists(package));
    stopServer();
    EXPECT_TRUE(extractor.calls().empty());
    EXPECT_FALSE(fs::exists(updaterFolder / "current_version.txt"));
    EXPECT_TRUE(ui.notifications().empty());
}

TEST_F(KelvoServerTest, CloseStopsListeningHalfASecondAfterTheAnswer)
{
    startServer();
    // The server's thread runs its timers in the order they fall due, however late it gets to
    // them. A probe due 400 ms after it is set, before the request leaves, falls due before the
    // close's 500 ms after the answer; one due 600 ms after it is set, once the answer is in,
    // falls due after it.
    const auto probeListening = [&](int delayMs) {
        // Shared, because the timer fires after the call that set it has returned; the slot keeps
        // the promise alive until it has set the value.
        auto seen = std::make_shared<std::promise<bool>>();
        serverThread.run([&, seen, delayMs] {
            // Set on the server's thread, so that it runs in the same event loop as the close. A
            // coarse timer may be off by about five percent, which would eat into the 100 ms that
            // lie between each probe and the close. The port is copied, so the slot does not reach
            // into the fixture.
            QTimer::singleShot(delayMs, Qt::PreciseTimer,
                               [seen, probed = port] { seen->set_value(test::acceptsConnections(probed)); });
        });
        return seen->get_future();
    };
    std::future<bool> before = probeListening(400);
    QElapsedTimer clock;
    clock.start();
    gateway->close();
    std::future<bool> after = probeListening(600);
    ASSERT_EQ(before.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(after.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(before.get());
    EXPECT_FALSE(after.get());
    // Poll until the listener is gone.
    const QDeadlineTimer deadline(30000);
    while (client->get(local_api::API_INFO, TIMEOUT).has_value() && !deadline.hasExpired())
        runEventsFor(20ms);
    // The clock started before the request to close, so a listener that went away at once would
    // show here as less than 500 ms.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_FALSE(deadline.hasExpired());
    // Exit code 7 is curl's "failed to connect": the port is closed, not merely silent.
    EXPECT_EQ(test::curl("GET", port, local_api::API_INFO, std::nullopt, {tokenHeader()}).exitCode, 7);
}

TEST_F(KelvoServerTest, ARequestWithoutTheTokenIsForbiddenAndChangesNothing)
{
    startServer();
    struct Route
    {
        const char* method;
        const char* path;
        std::optional<std::string> body;
    };
    // The bodies of the notification and of the new version hold all their required keys, so with
    // the token they would take effect. The routes that close and quit are in the list as well.
    const std::vector<Route> routes = {
        {"GET", local_api::API_INFO, std::nullopt},
        {"PUT", local_api::API_CLOSE, "{}"},
        {"GET", local_api::KELVO_INFO, std::nullopt},
        {"GET", local_api::MICROSCOPES, std::nullopt},
        {"GET", local_api::PROTOCOLS, std::nullopt},
        {"POST", local_api::NOTIFICATION, R"({"title": "T", "message": "M"})"},
        {"PUT", local_api::QUIT, "{}"},
        {"GET", local_api::SKIP_VERSIONS, std::nullopt},
        {"GET", local_api::ACCEPT_UPDATE, std::nullopt},
        {"POST", local_api::NEW_VERSION, R"({"newVersion": "9.0.0.0", "releaseNotes": "R"})"},
        {"POST", local_api::INSTALL_UPDATER,
         "{\"source\": \"" + installer.getDownloadedPackagePath(PACKAGE_VERSION).asString() + "\"}"},
    };
    writePackage({{"bin/update/current_version.txt", "1.2.0.0"}});
    // As long as the real token but with other characters. Together with no header at all and the
    // token without its first character, each of the 11 routes is tried three times.
    const std::string wrong = std::string(local_api::TOKEN_HEADER) + ": " + std::string(token.size(), '0');
    for (const Route& route : routes) {
        for (const auto& headers : std::vector<std::vector<std::string>>{
                 {}, {wrong}, {std::string(local_api::TOKEN_HEADER) + ": " + token.substr(1)}}) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + (headers.empty() ? "" : " " + headers[0]));
            const auto answer = test::curl(route.method, port, route.path, route.body, headers);
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.body, "{}");
        }
    }
    // Nothing was shown, decided, installed or closed.
    runEventsFor(600ms);
    // The wait of 600 ms is longer than the 500 ms a close takes, so a close that had been let
    // through would make this request fail. "rejected" also shows that no offer was opened.
    EXPECT_EQ(client->get(local_api::ACCEPT_UPDATE, TIMEOUT), (QJsonObject{{"status", "rejected"}}));
    stopServer();
    EXPECT_TRUE(ui.notifications().empty());
    EXPECT_TRUE(ui.dialogs().empty());
    EXPECT_TRUE(extractor.calls().empty());
}

TEST_F(KelvoServerTest, ARequestWithoutTheTokenIsRefusedOnItsHeadBeforeItsBodyIsRead)
{
    startServer();
    // What the kernel can hold in its buffers plus 64 KiB to spare. A client can send that much
    // without the server reading any of it, so only a body well above it shows whether the server
    // reads; hence four times as much.
    const std::uint64_t held = test::kernelBufferBytes() + 64 * 1024;
    const std::uint64_t length = 4 * held;
    const std::string head = std::string("POST ") + local_api::INSTALL_UPDATER
                             + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                             + std::to_string(length) + "\r\n\r\n";
    {
        // Sends the head and not one byte of the body. A server that waited for the announced body
        // would never answer; this one answers and closes.
        test::RawClient waiting(port);
        ASSERT_TRUE(waiting.send(head));
        const test::RawClient::Received answer = waiting.readUntilClosed(30s);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(test::answerStatus(answer.bytes), 403);
        EXPECT_TRUE(answer.bytes.ends_with("\r\n\r\n{}"));
    }
    test::RawClient streaming(port);
    const test::RawClient::Streamed streamed = streaming.stream(head, length, 'a', 120s);
    EXPECT_TRUE(streamed.broken);
    // Less was sent than the buffers take, so the connection broke while the body was still on its
    // way and not after it had been read.
    EXPECT_LT(streamed.sent, held);
    EXPECT_EQ(client->get(local_api::API_INFO, TIMEOUT), (QJsonObject{{"version", "1.0.0.0"}}));
}

TEST_F(KelvoServerTest, QuitEndsTheApplicationsEventLoopWithExitCode0)
{
    if (!test::inFreshProcess())
        return;
    // In the application the server lives on the main thread, where the event loop runs.
    KelvoServer mainServer(ui, database, informer, installer);
    const int mainPort = mainServer.start();
    ASSERT_GT(mainPort, 0);
    test::ScopedEnv variable(local_api::TOKEN_VARIABLE, mainServer.localApiToken());
    bool quitAnswered = false;
    // The request needs an answer from this thread's event loop, which starts only below, so it
    // has to come from another thread. The flag is read after join(), which makes the plain bool
    // enough.
    std::thread updater([&] {
        RestClient updaterClient(static_cast<std::uint16_t>(mainPort));
        KelvoGateway updaterGateway(updaterClient, static_cast<std::uint16_t>(mainPort));
        quitAnswered = updaterGateway.quitKelvo();
    });
    // If the quit does not work, this ends the loop after 30 seconds with code 1, and the test
    // fails instead of hanging.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    updater.join();
    EXPECT_TRUE(quitAnswered);
}

TEST_F(KelvoServerTest, AFailedListenIsLoggedAsAnErrorAndGivesPort0)
{
    if (!test::inFreshProcess())
        return;
    // Built while descriptors are still to be had, so that the shortage below meets start() and
    // not the constructor.
    KelvoServer failing(ui, database, informer, installer);
    serverThread.run([] {}); // its event loop has made its wake-up pipe by now
    // One server with descriptors to spare, kept: the checks of the undefined-behaviour
    // sanitizer need a descriptor the first time they meet a type.
    KelvoServer warmUp(ui, database, informer, installer);
    ASSERT_GT(warmUp.start(), 0);
    test::LogCapture log;
    // No descriptor left for a socket.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A low limit keeps the loop below short: it opens /dev/null until open() fails. The limit is
    // not raised again, which is one more reason for the process of its own.
    limit.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> taken;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY))
        taken.push_back(fd);
    // Its result is only stored here. The descriptors are given back first, so the checks run in a
    // process that can open files again.
    const int failedPort = failing.start();
    for (const int fd : taken)
        close(fd);
    EXPECT_EQ(failedPort, 0);
    EXPECT_TRUE(log.contains("Could not start KelvoServer", spdlog::level::err));
    EXPECT_FALSE(log.contains("Started KelvoServer"));
}

} // namespace
} // namespace zv::networking
