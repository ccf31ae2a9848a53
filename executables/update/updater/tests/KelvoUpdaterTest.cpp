// The updater program as the analysis application runs it: a real child process, started with
// the port of a real local API server (on its own thread, with a scripted user and the real
// updater installer and zip extractor), talking to a real s3rver that holds what the release
// process publishes, in an isolated home with an installation whose maintenance tool and
// application are shell scripts that leave a trace.
//
// The updater runs from an installed copy (the public folder's KelvoUpdater/bin/update), as it
// does on a workstation: its public-keys folder lies beside it, and a self-update replaces it.

#include <update/RemoteUpdateGateway.h>
#include <update/SelfUpdateOrchestrator.h>
#include <update/UpdatePlatform.h>
#include <update/UpdateWatcher.h>
#include <update/testing/UpdateStore.h>

#include <networking/KelvoGateway.h>
#include <networking/KelvoServer.h>
#include <networking/LocalApi.h>
#include <networking/testing/Fakes.h>

#include <crypto/testing/TestKeys.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/TestingConfiguration.h>
#include <networking/RestClient.h>
#include <zvtools/UpdateFailedException.h>
#include <storage/utils/ZipExtractor.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/testing/TestZvPaths.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using networking::local_api::API_CLOSE;
using networking::local_api::INSTALL_UPDATER;
using networking::local_api::NEW_VERSION;
using networking::local_api::NOTIFICATION;
using networking::local_api::QUIT;
using Shown = std::pair<std::string, std::string>;

// Upper limits for one run of the updater and for a file that a detached program writes after that
// run. Both are far above the usual time, so a loaded machine does not fail a test; a passing test
// does not wait them out, except that a run lasts as long as it lasts.
constexpr std::chrono::milliseconds RUN_TIMEOUT = 5min;
constexpr std::chrono::milliseconds FILE_TIMEOUT = 2min;
// exit(-1) as the parent sees it.
constexpr int MINUS_ONE = 255;
// The user sees these texts word for word, and the tests compare them whole. CHECK_PROBLEM stands
// both for a refused self-update and for a version text that cannot be parsed; which of the two it
// was can only be told from the updater's log.
const std::string CHECK_PROBLEM = "A problem occurred while checking for updates.";
const std::string NOT_AVAILABLE = "Could not start Kelvo update: Maintenance is not available.";
const std::string NOT_STARTED = "Could not start Kelvo update: MaintenanceTool could not be started.";

// The token of this build, read from the file the build names. It goes into testing.json as
// security_token, so a line end left on it would become part of the value.
std::string buildToken()
{
    std::string token = zv::test::readFile(ZV_TESTING_TOKEN_FILE);
    // Takes off line ends one character at a time: "abc\r\n" loses the line feed, then the
    // carriage return. The check for empty comes first because back() on an empty string is
    // undefined.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

/// The installer's retry loop, ten times as patient: the updater may take a while to end on a
/// loaded machine.
class PatientDelays : public DelayProvider
{
public:
    void delay(std::chrono::duration<double, std::milli> duration) const override
    {
        // A wait of 100 ms becomes one of 1 s. The number of attempts stays with the installer's
        // loop, so only the total time grows.
        DelayProvider::delay(duration * 10);
    }
};

/// Writes an executable shell script in one go.
void writeScript(const fs::path& file, const std::string& body)
{
    // The script is completed under another name and only then moved to its own, so the steps
    // below must keep their order: write and close, set the mode, rename.
    fs::create_directories(file.parent_path());
    const fs::path aside = file.string() + ".new";
    {
        // The inner block closes the stream before the rename. Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream out(aside, std::ios::binary);
        out << "#!/bin/sh\n" << body;
    }
    // Mode 0750 whatever the umask is: all rights for the owner, read and execute for the group,
    // none for others. The test of a tool that others may write to starts from this and adds the
    // one bit.
    fs::permissions(aside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    // The rename replaces an existing script in one step and with it the old file's mode. This is
    // how a second writeInstallation() undoes a permission changed by an earlier case.
    fs::rename(aside, file);
}

/// What the updater leaves when the application installs and starts it: a script that writes
/// its arguments beside itself.
/// Writes its arguments to marker.txt in folder (it is started under a name of /proc, not its path).
std::string markerUpdater(const std::filesystem::path& folder)
{
    // The folder is put between single quotes in the shell text, so its path must hold no single
    // quote. "$*" joins the arguments with blanks and no line end follows, so a start with the
    // port alone leaves exactly that number. The final mv keeps a waiting test from reading half a
    // file.
    return "folder='" + folder.string() + "'\n"
           + "printf '%s' \"$*\" > \"$folder/marker.tmp\"\n"
             "mv \"$folder/marker.tmp\" \"$folder/marker.txt\"\n";
}

// Plays the application's side in the test process: the API server, the user and the installer
// live here, while the updater is a child process that shares only folders, environment, store and
// port with them. A test publishes files, calls startServer() and runForServer(), ends the server
// on its thread, and then judges the run by the requests, the notifications, the updater's log
// files and the traces of the scripts.
class KelvoUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and googletest then skips the test body, so a store
        // that did not come up is reported once and not as a row of odd endings.
        ASSERT_EQ(store.error(), "");
        installUpdater();
        writeInstallation();
        // Every test reads its own folders of the shared bucket.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterised test holds a slash, which would open a further folder in the
        // bucket: EndsAsTheCheckDecided/UserDeclined becomes EndsAsTheCheckDecided_UserDeclined.
        folder = std::regex_replace(name, std::regex("[^A-Za-z0-9]"), "_");
        // Both settings name the same folder; the application's files and the updater's stay apart
        // by the prefixes Kelvo/ and KelvoUpdater/.
        writeTestingJson({{"update_folder", QString::fromStdString(folder)},
                          {"kelvo_updater_folder", QString::fromStdString(folder)}});
        // The published updater equals the installed one, so no self-update starts unless a test
        // puts a newer version over this file.
        store.put(updaterFolder() + "/current_version.txt", "1.0.0.25");
    }

    void TearDown() override
    {
        // The server is destroyed on the thread that made it. Most tests have done this already to
        // get a finished log; then the pointer is null and nothing is left to do here.
        if (server)
            serverThread.run([&] { server.reset(); });
    }

    // ---- the scene ----

    /// The updater as installed in the public folder: its program and the foundation library
    /// (whose folder is the program's binaries folder) copied, the other libraries hard-linked
    /// (copied where the folders lie on different file systems), and the update key beside them.
    /// No symbolic link: the start refuses one below the program's folder.
    void installUpdater()
    {
        // Makes the program's folder and the key folder in one call; the copies below need both to
        // exist.
        fs::create_directories(updaterBin() / "public_keys");
        fs::copy_file(ZV_KELVO_UPDATER, updaterProgram());
        for (const auto& entry : fs::directory_iterator(fs::path(ZV_KELVO_UPDATER).parent_path())) {
            const std::string name = entry.path().filename().string();
            // Keeps names that begin with "lib" and hold ".so" anywhere, so a name with a version
            // behind it, such as libx.so.1, is taken too, while the programs in the build folder
            // are passed over.
            if (name.rfind("lib", 0) != 0 || name.find(".so") == std::string::npos)
                continue;
            if (name == "libfoundation.so")
                fs::copy_file(entry.path(), updaterBin() / name);
            else {
                // The overload with an error code reports a failed link instead of throwing, so
                // the copy below can step in when the build folder and the temporary folder lie on
                // different file systems.
                std::error_code error;
                fs::create_hard_link(entry.path(), updaterBin() / name, error);
                if (error)
                    fs::copy_file(entry.path(), updaterBin() / name);
            }
        }
        // The public half of the key pair whose private half, privatePkcs8, signs the packages
        // here. A package signed with otherPrivate fails against it.
        fs::copy_file(crypto::test::testKeys().publicKey, updaterBin() / "public_keys" / "update_validation.pem");
        // The installed version is read from this file, apart from the version built into the
        // program. Tests rewrite it to make the two differ.
        dir.writeFile("public/KelvoUpdater/bin/update/current_version.txt", "1.0.0.25");
        // The application (this process) checks a package again with the key of its own.
        zv::tests::pushTestingPublicKeysPath(applicationKeys);
        // The same public key is laid out for both processes, so a package signed with
        // privatePkcs8 passes the updater's check and the application's second one.
        fs::create_directories(applicationKeys->string());
        fs::copy_file(crypto::test::testKeys().publicKey,
                      fs::path(applicationKeys->string()) / "update_validation.pem");
    }

    /// The application's installation: its maintenance tool (which records its arguments, one a
    /// line, and ends with the code in tool_exit_code.txt), the update script and the program.
    void writeInstallation()
    {
        // The script finds its folder from $0, so it does not depend on the working directory. It
        // renames the argument list into place before it exits, so the list is whole even when the
        // exit code is not 0. Without tool_exit_code.txt the code is 0.
        writeScript(tool(), "folder=$(dirname \"$0\")\n"
                            "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$folder/tool.tmp\"\n"
                            "mv \"$folder/tool.tmp\" \"$folder/tool_arguments.txt\"\n"
                            "code=0\n"
                            "[ -f \"$folder/tool_exit_code.txt\" ] && code=$(cat \"$folder/tool_exit_code.txt\")\n"
                            "exit \"$code\"\n");
        dir.writeFile("install/bin/resources/update.qs", "// unattended update\n");
        // The trace lands one level above bin, in the installation folder, where kelvoRestarted()
        // and kelvoLeftAlone() look for it. It is renamed into place like the other traces.
        writeScript(install() / "bin" / "Kelvo", "printf 'started' > \"$(dirname \"$0\")/../kelvo.tmp\"\n"
                                                 "mv \"$(dirname \"$0\")/../kelvo.tmp\" "
                                                 "\"$(dirname \"$0\")/../kelvo_started.txt\"\n");
    }

    void writeTestingJson(QJsonObject values) const
    {
        // The token is added here so that no caller can forget it. The object was taken by value,
        // so the caller's own stays as it was.
        values.insert("security_token", QString::fromStdString(buildToken()));
        // This is the file the updater reads at its start: runUpdater() points XDG_DATA_HOME at
        // the data folder, and Quorbel below it is the application's own folder.
        dir.writeFile("data/Quorbel/testing.json", QJsonDocument(values).toJson().toStdString());
    }

    // Call this once the scene is set and before runForServer(), which passes on the port found
    // here. A test with several cases starts a new server for each, after it has destroyed the
    // last one on the server's thread.
    void startServer()
    {
        port = serverThread.run([&] {
            // The server is built and started on its own thread, because the test's thread is
            // blocked in runProgram() while the updater talks to it. It works on the fixture's ui,
            // database, informer and installer, which therefore must outlive it.
            server = std::make_unique<networking::KelvoServer>(ui, database, informer, installer);
            return server->start();
        });
        ASSERT_GT(port, 0);
    }

    /// A signed package of the updater whose program is the marker script.
    test::PublishedPackage markerPackage(const fs::path& signingKey, const std::string& version = "1.0.0.26") const
    {
        // The program in the package is told the folder of the installed updater, so marker.txt
        // appears there once the application has installed the package and started it.
        std::vector<test::ZipFile> files{
            {"bin/update/KelvoUpdater", "#!/bin/sh\n" + markerUpdater(updaterBin()), true}};
        // An empty version leaves the version file out altogether, which is a case of its own and
        // not the same as a file with no text in it.
        if (!version.empty())
            files.push_back({"bin/update/current_version.txt", version, false});
        // The signature is made over the finished zip, so a test that changes the bytes afterwards
        // gets a package that no longer fits it.
        return test::signedPackage(test::zipOf(files), signingKey);
    }

    /// The package lies in the downloads folder already, as another run (or another user) left it.
    void plantDownloaded(const std::string& bytes) const
    {
        fs::create_directories(downloadedPackage().parent_path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a server or an updater can look at it.
        std::ofstream(downloadedPackage(), std::ios::binary) << bytes;
    }

    // ---- a run ----

    zv::test::ChildOutcome runUpdater(const std::vector<std::string>& arguments,
                                      zv::test::EnvironmentChanges changes = {}) const
    {
        // The child gets folders of its own for everything it would otherwise take from the
        // developer's home. Where a value is nullopt the variable is absent in the child.
        // LD_LIBRARY_PATH is taken out so that a search path inherited from the test run does not
        // lead the loader past the libraries installed beside the program.
        zv::test::EnvironmentChanges environment = {
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"ZV_PUBLIC_DIR", (dir / "public").string()},
            {networking::local_api::TOKEN_VARIABLE, server ? server->localApiToken() : std::string("none")},
            {KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, installer.kelvoInstallationFolder().asString()},
            {"LD_LIBRARY_PATH", std::nullopt},
        };
        // The caller's changes come last and so win over the defaults. This is how a case names
        // another installation, or none, in INSTALL_DIR_VARIABLE.
        for (auto& [name, value] : changes)
            environment[name] = value;
        // The program's path is argument 0, so argc in the child is one more than the arguments
        // given: none makes it 1 and two make it 3, both of which main refuses.
        std::vector<std::string> argv{updaterProgram().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return zv::test::runProgram(argv, environment, RUN_TIMEOUT);
    }

    zv::test::ChildOutcome runForServer(zv::test::EnvironmentChanges changes = {}) const
    {
        // Needs startServer() before it: without a server the port is still 0, which the updater
        // rejects as an invalid port.
        return runUpdater({std::to_string(port)}, std::move(changes));
    }

    /// The updater's log files, by name.
    std::vector<fs::path> logFiles() const
    {
        std::vector<fs::path> files;
        // The folder exists only once an updater has run and written a log; before that the list
        // is empty.
        if (fs::exists(dir / "data" / "Quorbel" / "log"))
            for (const auto& entry : fs::directory_iterator(dir / "data" / "Quorbel" / "log"))
                files.push_back(entry.path());
        // A directory is listed in no particular order, so the files are sorted to give
        // updaterLog() the same text at each call.
        std::sort(files.begin(), files.end());
        return files;
    }
    // Joins the logs of all runs whose files are still there. A test that runs the updater for
    // several cases has to remove the files after each case, or a line from an earlier run would
    // satisfy a later check.
    std::string updaterLog() const
    {
        std::string text;
        for (const fs::path& file : logFiles())
            text += zv::test::readFile(file);
        return text;
    }

    /// The routes of the local API the updater used, in order, without the reading ones.
    std::vector<std::string> routes() const
    {
        // Reads the requests from this process's own log, where the server writes them, and not
        // from the updater's. The result covers what was logged since the last log.clear().
        std::vector<std::string> seen;
        for (const auto& line : log.matching("Request to ")) {
            // 11 is the length of "Request to ". The route ends at the line end; if there is none,
            // find_first_of gives npos, and substr cuts the huge count down to what is left of the
            // text.
            const std::size_t at = line.text.find("Request to ") + 11;
            const std::string route = line.text.substr(at, line.text.find_first_of("\r\n", at) - at);
            // Only the routes that change something are kept. The updater polls while the user
            // decides, so the number of its other requests depends on timing and could not be
            // compared.
            for (const char* wanted : {API_CLOSE, QUIT, NOTIFICATION, NEW_VERSION, INSTALL_UPDATER})
                if (route == wanted)
                    seen.push_back(route);
        }
        return seen;
    }

    // The list covers the whole test, because the scripted user is not cleared between cases.
    // Tests with several cases therefore look at the last entry only.
    std::vector<Shown> notifications() const
    {
        std::vector<Shown> shown;
        for (const auto& notification : ui.notifications())
            shown.emplace_back(notification.first, notification.second);
        return shown;
    }

    // Nothing means that the tool did not get as far as writing its list; a tool started without
    // arguments would give an empty text instead.
    std::optional<std::string> toolArguments() const
    {
        if (!fs::exists(install() / "tool_arguments.txt"))
            return std::nullopt;
        return zv::test::readFile(install() / "tool_arguments.txt");
    }
    // One argument a line, each with its line feed, as the tool script prints them: the update
    // script of this installation, then the address of the test's own application folder in the
    // store.
    std::string expectedToolArguments() const
    {
        return "--script\n" + (install() / "bin" / "resources" / "update.qs").string() + "\n--addRepository\n"
               + store.client()->objectUrl() + "/Kelvo/" + folder + "\n";
    }
    /// Waits for the application to have been started again.
    bool kelvoRestarted() const
    {
        // The application is started as a process of its own, which may leave its trace only after
        // the updater has ended, so the file is waited for and not just looked up.
        return zv::test::waitForFile(install() / "kelvo_started.txt", FILE_TIMEOUT).has_value();
    }
    /// After the run: the updater did not start the application.
    bool kelvoLeftAlone() const
    {
        // The trace alone would not do: a wrongly started application might write it only after
        // this look. The updater's log line is there by the end of the run, so both are checked,
        // and the log files must not have been removed yet.
        return updaterLog().find("Started Kelvo from") == std::string::npos
               && !fs::exists(install() / "kelvo_started.txt");
    }

    std::string appFolder() const { return "Kelvo/" + folder; }
    std::string updaterFolder() const { return "KelvoUpdater/" + folder; }
    fs::path install() const { return dir / "install"; }
    // The name and the ending come from the platform header, so the scripted tool lies where the
    // updater looks for the real one.
    fs::path tool() const { return install() / (std::string(MAINTENANCE_TOOL) + EXECUTABLE_SUFFIX); }
    fs::path updaterBin() const { return dir / "public" / "KelvoUpdater" / "bin" / "update"; }
    fs::path updaterProgram() const { return updaterBin() / "KelvoUpdater"; }
    fs::path downloadedPackage() const
    {
        return installer.getDownloadedPackagePath(VersionNumber(1, 0, 0, 26)).asStd();
    }

    // Declared first and so destroyed last: the members below are built from paths in this folder
    // and may still use them while they are torn down.
    zv::test::TemporaryDir dir;
    const std::shared_ptr<boost::filesystem::path> applicationKeys =
        std::make_shared<boost::filesystem::path>((dir / "application_keys").string());
    zv::test::IsolatedSettings settings;
    test::UpdateStore store;
    // Catches the log of the test process, that is, of the server and the installer. What the
    // updater logs is in its files; see updaterLog().
    zv::test::LogCapture log;
    // The server's request lines are written at debug level; routes() would come back empty
    // without this.
    zv::test::ScopedLogLevel requests{"Networking", spdlog::level::debug};
    std::string folder;
    // The same folders that runUpdater() gives the child through XDG_DATA_HOME and ZV_PUBLIC_DIR,
    // so both processes see one downloads folder and one installed updater.
    zv::test::TestZvPaths paths{Path(dir / "data" / "Quorbel"), Path(dir / "public"), Path(dir / "install" / "bin")};
    storage::ZipExtractor extractor;
    PatientDelays delays;
    // Built from paths, extractor and delays, which must stay declared above it. Its patience
    // matters because it replaces the updater while that process may still be on its way out.
    KelvoUpdaterInstaller installer{paths, IFileSystem::os(), extractor, delays};
    zv::test::FakeUi ui;
    zv::test::FakeDatabase database;
    zv::test::FakeInformer informer;
    // Declared before the server, so the thread is still there whenever the server has to be
    // destroyed on it.
    zv::test::ServerThread serverThread;
    std::unique_ptr<networking::KelvoServer> server;
    int port = 0;
};

// ---- the endings of one check ----

struct Ending
{
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    std::string name;
    // No value and an empty text are different scenes: no file in the store, or a file with
    // nothing in it.
    std::optional<std::string> published; // the application's version file; nothing: none
    std::string updater = "1.0.0.25";     // the updater's version file
    std::string hashSuffix;               // appended to the updater package's digest
    std::optional<std::string> skipped;   // the version the user chose to skip
    bool accept = false;
    bool toolInstalled = true;
    bool toolExecutable = true;
    std::vector<std::string> routes;
    std::vector<Shown> notifications;
    bool toolRan = false;
    bool kelvoRan = false;
};

// Each ending gets a full scene of its own, since googletest builds a new fixture for each
// parameter.
class KelvoUpdaterEndingTest : public KelvoUpdaterTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(KelvoUpdaterEndingTest, EndsAsTheCheckDecided)
{
    const Ending& ending = GetParam();
    if (ending.published)
        store.put(appFolder() + "/current_version.txt", *ending.published);
    store.put(appFolder() + "/release_notes_2.3.0.0.md", "- faster\n");
    store.put(updaterFolder() + "/current_version.txt", ending.updater);
    if (ending.updater == "1.0.0.26") {
        test::PublishedPackage package = markerPackage(crypto::test::testKeys().privatePkcs8);
        package.hash += ending.hashSuffix;
        store.publishPackage(updaterFolder(), "1.0.0.26", package);
    }
    // Stored before the server starts, under the key that holds the version the user does not want
    // to be asked about.
    if (ending.skipped)
        QSettings(QCoreApplication::organizationName(), "common")
            .setValue("sarnikui/versionToSkip", QString::fromStdString(*ending.skipped));
    ui.accept = ending.accept;
    // The decision stays pending for a while: the updater polls until it is in.
    ui.dialogTime = 1500ms;
    if (!ending.toolInstalled)
        fs::remove(tool());
    // Mode 0600: the file is there but cannot be executed. That tells a tool that could not be
    // started from one that is missing, and the user gets a different message for each.
    if (!ending.toolExecutable)
        fs::permissions(tool(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    startServer();

    // Each end is watched for OpenSSL's exit handler, which would free OpenSSL's state while the
    // static objects made before it are still to be destroyed.
    const auto run = runForServer(zv::test::openSslExitProbe());
    // Whether the process exited at all is checked apart from its code, so a run ended by a signal
    // or by the time limit shows as such.
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The probe must have reported the end of the program; without that, the missing OpenSSL
    // message in the next check would prove nothing.
    EXPECT_NE(run.output.find(zv::test::PROGRAM_ENDED), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(zv::test::OPENSSL_STATE_FREED), std::string::npos) << run.output;
    // Waited for while the scene still stands, because the restarted script writes into the
    // installation folder.
    if (ending.kelvoRan) {
        EXPECT_TRUE(kelvoRestarted());
    }
    // With the server gone no further request can reach the log, so the routes and notifications
    // read below are final.
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(routes(), ending.routes);
    EXPECT_EQ(notifications(), ending.notifications);
    // One dialog for each request to announce a version: the polling that follows must not bring
    // up a second one.
    EXPECT_EQ(ui.dialogs().size(), std::count(ending.routes.begin(), ending.routes.end(), NEW_VERSION));
    if (ending.toolRan) {
        EXPECT_EQ(toolArguments(), expectedToolArguments());
    } else {
        EXPECT_EQ(toolArguments(), std::nullopt);
    }
    if (!ending.kelvoRan) {
        EXPECT_TRUE(kelvoLeftAlone());
    }
}

/// An ending that differs from the plain one (nothing published, the user declines) as set says.
Ending ending(const std::string& name, const std::function<void(Ending&)>& set)
{
    // Starts from the defaults of Ending, so each entry below names only what sets it apart.
    Ending made;
    made.name = name;
    set(made);
    return made;
}

// The entries follow the check's own order: first the updater's version, then the application's,
// then the version to skip, then the user's answer, and last the maintenance tool. Each ending
// that stops early also shows that nothing after its step took place, since the routes are
// compared as a whole list.
INSTANTIATE_TEST_SUITE_P(Endings, KelvoUpdaterEndingTest,
                         ::testing::Values(ending("NewerUpdaterIsInstalled",
                                                  [](Ending& e) {
                                                      // The application's version is newer too, yet the
                                                      // user is not asked: the self-update comes first and
                                                      // ends the run.
                                                      e.published = "2.3.0.0";
                                                      e.updater = "1.0.0.26";
                                                      e.routes = {INSTALL_UPDATER};
                                                  }),
                                           ending("SelfUpdateFailed",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.updater = "1.0.0.26";
                                                      // The line feed is added to the published digest,
                                                      // which then no longer matches the bytes, though the
                                                      // package itself is intact.
                                                      e.hashSuffix = "\n";
                                                      e.routes = {NOTIFICATION};
                                                      e.notifications = {{"Kelvo Updater", CHECK_PROBLEM}};
                                                  }),
                                           ending("PublishedVersionNotNewer",
                                                  [](Ending& e) {
                                                      e.published = "2.2.0.999999";
                                                      e.routes = {API_CLOSE};
                                                  }),
                                           ending("NoPublishedVersion", [](Ending& e) { e.routes = {API_CLOSE}; }),
                                           ending("EmptyPublishedVersion",
                                                  [](Ending& e) {
                                                      // An empty file ends the check as quietly as a
                                                      // missing one, unlike a text that is no version,
                                                      // which brings a notification.
                                                      e.published = "";
                                                      e.routes = {API_CLOSE};
                                                  }),
                                           ending("NewerVersionSkipped",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.skipped = "2.3.0.0";
                                                      e.routes = {API_CLOSE};
                                                  }),
                                           // Skipping an older version hides nothing newer.
                                           ending("UserDeclined",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.skipped = "2.2.5.0";
                                                      e.routes = {NEW_VERSION, API_CLOSE};
                                                  }),
                                           ending("UserAcceptedAndToolRan",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.accept = true;
                                                      // After QUIT there is no API_CLOSE: the application
                                                      // is ended and not just told that the check is over.
                                                      e.routes = {NEW_VERSION, QUIT};
                                                      e.toolRan = true;
                                                      e.kelvoRan = true;
                                                  }),
                                           ending("UserAcceptedAndToolMissing",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.accept = true;
                                                      e.toolInstalled = false;
                                                      // No QUIT here: with no tool to run, the application
                                                      // stays open and shows the failure itself.
                                                      e.routes = {NEW_VERSION, NOTIFICATION};
                                                      e.notifications = {{"Kelvo update failed", NOT_AVAILABLE}};
                                                  }),
                                           // The application is quit only once the tool runs.
                                           ending("UserAcceptedAndToolCannotStart",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.accept = true;
                                                      e.toolExecutable = false;
                                                      e.routes = {NEW_VERSION, NOTIFICATION};
                                                      e.notifications = {{"Kelvo update failed", NOT_STARTED}};
                                                  }),
                                           // A version text the parser rejects ends the check like a failed one, and
                                           // the run normally.
                                           ending("PublishedVersionWithLineFeed",
                                                  [](Ending& e) {
                                                      // Without the line feed this would be a readable
                                                      // version older than 2.3.0.0. The notification in
                                                      // place of a plain API_CLOSE shows that the text is
                                                      // rejected and not trimmed.
                                                      e.published = "2.1.0.1987\n";
                                                      e.routes = {NOTIFICATION};
                                                      e.notifications = {{"Kelvo Updater", CHECK_PROBLEM}};
                                                  }),
                                           ending("UpdaterVersionWithLineFeed",
                                                  [](Ending& e) {
                                                      e.published = "2.3.0.0";
                                                      e.updater = "1.0.0.26\n";
                                                      e.routes = {NOTIFICATION};
                                                      e.notifications = {{"Kelvo Updater", CHECK_PROBLEM}};
                                                  })),
                         [](const auto& info) { return info.param.name; });

TEST_F(KelvoUpdaterTest, TheUnreadableVersionIsLoggedWithTheParsersError)
{
    store.put(appFolder() + "/current_version.txt", "2.1.0.1987\n");
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string text = updaterLog();
    // The parser repeats the rejected text with its line feed, so the search runs across the line
    // break. The words before the colon come from the handler around the check in main.
    EXPECT_NE(text.find("The update check failed: Invalid version number 2.1.0.1987\n"), std::string::npos) << text;
    // The handler goes on to quit the event loop, so the closing line is written as after any
    // other run.
    EXPECT_NE(text.find("KelvoUpdater process done"), std::string::npos);
}

// ---- the maintenance tool ----

TEST_F(KelvoUpdaterTest, AToolThatFailsStillHasTheApplicationStartedAgain)
{
    store.put(appFolder() + "/current_version.txt", "2.3.0.0");
    // The tool script reads this file and exits with 3 after it has recorded its arguments.
    dir.writeFile("install/tool_exit_code.txt", "3");
    // The user's answer is not set in this test: the expected QUIT relies on the scripted user
    // accepting by default.
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(toolArguments(), expectedToolArguments());
    EXPECT_TRUE(kelvoRestarted());
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(routes(), (std::vector<std::string>{NEW_VERSION, QUIT}));
}

TEST_F(KelvoUpdaterTest, AnInstallationItWasNotStartedForOrAToolOthersMayChangeStartsNothing)
{
    // The steps to arrange run on a freshly written installation, and the environment goes over
    // the child's defaults. All three cases look alike to the user, so the expected log text is
    // what tells their reasons apart.
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        zv::test::EnvironmentChanges environment;
        std::string logged;
    };
    // The first two cases leave the tool untouched and change only what the updater is told; the
    // third changes only the tool's mode. Each case therefore has a single reason to be refused.
    const std::vector<Case> cases = {
        {"another installation named",
         [] {},
         {{KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, (dir / "other").string()}},
         "it is not the installation named in ZV_KELVO_INSTALL_DIR"},
        {"no installation named",
         [] {},
         {{KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, std::nullopt}},
         "no installation was named in ZV_KELVO_INSTALL_DIR"},
        {"tool writable by others",
         [&] { fs::permissions(tool(), fs::perms::others_write, fs::perm_options::add); },
         {},
         "every user may write to it"},
    };
    store.put(appFolder() + "/current_version.txt", "2.3.0.0");
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        // Written anew for each case, which also gives the tool its mode 0750 back, so the cases
        // do not depend on their order.
        writeInstallation();
        refused.arrange();
        ui.accept = true;
        startServer();
        // Drops the requests of the case before, so that routes() below covers this run alone.
        log.clear();
        const auto run = runForServer(refused.environment);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        serverThread.run([&] { server.reset(); });
        EXPECT_EQ(routes(), (std::vector<std::string>{NEW_VERSION, NOTIFICATION}));
        // Fatal, because back() on an empty list in the next check would be undefined.
        ASSERT_FALSE(ui.notifications().empty());
        EXPECT_EQ(notifications().back(), (Shown{"Kelvo update failed", NOT_AVAILABLE}));
        EXPECT_NE(updaterLog().find(refused.logged), std::string::npos);
        // Holds for each case only because no earlier one ran the tool: its trace is not removed
        // between cases.
        EXPECT_EQ(toolArguments(), std::nullopt);
        EXPECT_TRUE(kelvoLeftAlone());
        // updaterLog() joins all files it finds, so this case's log has to go before the next case
        // is judged.
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
}

// ---- the self-update ----

TEST_F(KelvoUpdaterTest, ANewerUpdaterIsDownloadedAndInstalledByTheApplicationOnceTheRunHasEnded)
{
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    store.publishPackage(updaterFolder(), "1.0.0.26", markerPackage(crypto::test::testKeys().privatePkcs8));
    // The application's version is not looked at in this run.
    store.put(appFolder() + "/current_version.txt", "2.3.0.0");
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string text = updaterLog();
    EXPECT_NE(text.find("to " + downloadedPackage().string()), std::string::npos) << text;
    // This line belongs to the application's version; its absence shows that the self-update ended
    // the check before that step.
    EXPECT_EQ(text.find("Getting latest version on"), std::string::npos);
    // Started again, with the same port, by the application.
    EXPECT_EQ(zv::test::waitForFile(updaterBin() / "marker.txt", FILE_TIMEOUT), std::to_string(port));
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(routes(), (std::vector<std::string>{INSTALL_UPDATER}));
    // What is installed is the application's own copy of the package, as it checked it, never the
    // shared file itself.
    const auto installing = log.matching("Installing KelvoUpdater from ");
    ASSERT_EQ(installing.size(), 1U);
    // Both checks are needed together: the installed file carries the same name as the downloaded
    // one, but its path is not the one in the shared folder.
    EXPECT_NE(installing[0].text.find("/" + downloadedPackage().filename().string() + " to "), std::string::npos)
        << installing[0].text;
    EXPECT_EQ(installing[0].text.find(downloadedPackage().string()), std::string::npos) << installing[0].text;
    // This version came with the package, so the folder really was replaced and not only the
    // program started.
    EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), "1.0.0.26");
    EXPECT_TRUE(ui.notifications().empty());
    EXPECT_FALSE(fs::exists(downloadedPackage()));
}

TEST_F(KelvoUpdaterTest, ADamagedOrUnsignedPackageIsNeitherKeptNorInstalled)
{
    // Each case spoils one thing and leaves the rest in order: the digest, the key, or the
    // presence of the zip.
    struct Case
    {
        std::string name;
        std::string hashSuffix;
        fs::path signingKey;
        std::string logged;
        bool published = true;
    };
    const std::vector<Case> cases = {
        {"hash with line feed", "\n", crypto::test::testKeys().privatePkcs8,
         "Could not update Kelvo component: download failed (hash mismatch)."},
        {"signed by another key", "", crypto::test::testKeys().otherPrivate,
         "Could not update Kelvo component: download failed (invalid signature)."},
        {"package missing", "", crypto::test::testKeys().privatePkcs8,
         "Could not update Kelvo component: download failed. Check network connection and try again.", false},
    };
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        // Made anew for each case, and the digest is that of these bytes. The package signed with
        // the other key therefore passes the digest check and is refused for its signature alone.
        test::PublishedPackage package = markerPackage(refused.signingKey);
        package.hash += refused.hashSuffix;
        store.publishPackage(updaterFolder(), "1.0.0.26", package);
        // Published first and then removed, so the version, the digest and the signature are still
        // there and only the zip cannot be fetched.
        if (!refused.published)
            store.remove(updaterFolder() + "/KelvoUpdater-1.0.0.26-" + PLATFORM_TAG + ".zip");
        startServer();
        log.clear();
        const auto run = runForServer();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        serverThread.run([&] { server.reset(); });
        EXPECT_NE(updaterLog().find(refused.logged), std::string::npos) << updaterLog();
        EXPECT_EQ(routes(), (std::vector<std::string>{NOTIFICATION}));
        ASSERT_FALSE(ui.notifications().empty());
        EXPECT_EQ(notifications().back(), (Shown{"Kelvo Updater", CHECK_PROBLEM}));
        EXPECT_FALSE(fs::exists(downloadedPackage()));
        EXPECT_FALSE(log.contains("Installing KelvoUpdater from"));
        // The folder still holds the old version, so the refused package was not unpacked over it.
        EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), "1.0.0.25");
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
}

TEST_F(KelvoUpdaterTest, ADownloadOrInstallationOfAnotherProcessEndsTheRunQuietly)
{
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    store.publishPackage(updaterFolder(), "1.0.0.26", markerPackage(crypto::test::testKeys().privatePkcs8));
    // This process holds the updater folder's lock, as a download of another updater would.
    const auto lock = installer.startDownload();
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    serverThread.run([&] { server.reset(); });
    EXPECT_NE(updaterLog().find("Download or install of KelvoUpdater self-update is already in progress, aborting."),
              std::string::npos);
    // Not even a notification: another process is at work on the same update, so the user has
    // nothing to be told.
    EXPECT_EQ(routes(), std::vector<std::string>{});
    EXPECT_TRUE(ui.notifications().empty());
    EXPECT_FALSE(fs::exists(downloadedPackage()));
}

TEST_F(KelvoUpdaterTest, APackageAlreadyDownloadedIsInstalledWithoutBeingFetchedAgain)
{
    // Only the version and the signature are published: fetching the package would fail.
    const test::PublishedPackage package = markerPackage(crypto::test::testKeys().privatePkcs8);
    // The version and the signature are all the updater needs when the zip lies in the downloads
    // folder; neither the zip nor its digest is in the store.
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    store.put(updaterFolder() + "/KelvoUpdater-1.0.0.26-" + PLATFORM_TAG + ".sig", package.signature);
    plantDownloaded(package.bytes);
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string text = updaterLog();
    EXPECT_NE(text.find("KelvoUpdater version 1.0.0.26 already downloaded"), std::string::npos) << text;
    // Together with the line above this shows that the file was taken as it lay, and the marker
    // below that it was then installed.
    EXPECT_EQ(text.find("Downloading KelvoUpdater package"), std::string::npos);
    EXPECT_EQ(zv::test::waitForFile(updaterBin() / "marker.txt", FILE_TIMEOUT), std::to_string(port));
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(routes(), (std::vector<std::string>{INSTALL_UPDATER}));
}

/// Whoever may write to the shared downloads folder may leave a package there: it is checked as a
/// download is, refused and removed, and nothing is installed.
TEST_F(KelvoUpdaterTest, ATamperedPackageLeftInTheDownloadsFolderIsRefusedAndNothingIsInstalled)
{
    struct Case
    {
        std::string name;
        std::string planted; // the bytes in the downloads folder
    };
    const test::PublishedPackage published = markerPackage(crypto::test::testKeys().privatePkcs8);
    // A well-formed package with the announced version inside, so that only the signature can be
    // the reason to refuse it.
    const std::string other = test::zipOf({{"bin/update/KelvoUpdater", "#!/bin/sh\necho tampered\n", true},
                                           {"bin/update/current_version.txt", "1.0.0.26", false}});
    std::string flipped = published.bytes;
    // Flips the lowest bit of the byte in the middle and leaves the length as it was. The result
    // of ^ is an int, hence the cast back.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    const std::vector<Case> cases = {
        {"other bytes under the published signature", other},
        {"the published package with one bit changed", flipped},
        {"the published package cut short", published.bytes.substr(0, published.bytes.size() - 1)},
    };
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    store.put(updaterFolder() + "/KelvoUpdater-1.0.0.26-" + PLATFORM_TAG + ".sig", published.signature);
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        // Planted again for each case, because the refused file is removed at the end of each run,
        // as checked below.
        plantDownloaded(refused.planted);
        startServer();
        log.clear();
        const auto run = runForServer();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        serverThread.run([&] { server.reset(); });
        EXPECT_NE(updaterLog().find("Could not update Kelvo component: download failed (invalid signature)."),
                  std::string::npos)
            << updaterLog();
        EXPECT_EQ(routes(), (std::vector<std::string>{NOTIFICATION}));
        ASSERT_FALSE(ui.notifications().empty());
        EXPECT_EQ(notifications().back(), (Shown{"Kelvo Updater", CHECK_PROBLEM}));
        EXPECT_FALSE(fs::exists(downloadedPackage()));
        EXPECT_FALSE(log.contains("Installing KelvoUpdater from"));
        EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), "1.0.0.25");
        // The marker would mean that a planted program had been installed and started.
        EXPECT_FALSE(fs::exists(updaterBin() / "marker.txt"));
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
}

/// A package left in the downloads folder may be of any size: the signature check reads no more
/// than the largest package the update channel serves, and a larger one is refused and removed.
TEST_F(KelvoUpdaterTest, APackageLargerThanTheUpdateChannelServesIsRefusedUnreadWhole)
{
    const test::PublishedPackage published = markerPackage(crypto::test::testKeys().privatePkcs8);
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    store.put(updaterFolder() + "/KelvoUpdater-1.0.0.26-" + PLATFORM_TAG + ".sig", published.signature);
    // A properly signed package at first, which the next step makes too large.
    plantDownloaded(published.bytes);
    // Sparse: the bytes cost nothing on the disk.
    fs::resize_file(downloadedPackage(), KelvoUpdaterInstaller::MAX_PACKAGE_SIZE + 1);
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    serverThread.run([&] { server.reset(); });
    const std::string text = updaterLog();
    // The limit is written out as a number, 256 * 1024 * 1024, so a change of MAX_PACKAGE_SIZE has
    // to be followed here.
    EXPECT_NE(text.find("Could not check the signature of " + downloadedPackage().string()
                        + ": it holds more than the 268435456 bytes of the largest package the update channel serves"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Could not update Kelvo component: download failed (invalid signature)."), std::string::npos);
    EXPECT_EQ(routes(), (std::vector<std::string>{NOTIFICATION}));
    EXPECT_FALSE(fs::exists(downloadedPackage()));
    EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), "1.0.0.25");
}

/// The signature covers the package's bytes only: an older signed package published under a newer
/// version would roll the updater back. The version the package's own file names must be the
/// announced one, and newer than the installed one.
TEST_F(KelvoUpdaterTest, ASignedPackageThatIsNotTheAnnouncedNewerVersionIsRefused)
{
    struct Case
    {
        std::string name;
        std::string packaged;  // the package's own version file; empty: none
        std::string installed; // the installed updater's version file
        bool planted = false;  // in the downloads folder already, else published and downloaded
    };
    const std::vector<Case> cases = {
        {"the installed version under a newer name", "1.0.0.25", "1.0.0.25"},
        {"an older version under a newer name", "1.0.0.24", "1.0.0.25"},
        {"an older version left in the downloads folder", "1.0.0.24", "1.0.0.25", true},
        {"another newer version", "1.0.0.27", "1.0.0.25"},
        {"no version file", "", "1.0.0.25"},
        {"the announced version, installed already", "1.0.0.26", "1.0.0.26"},
    };
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.26");
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        dir.writeFile("public/KelvoUpdater/bin/update/current_version.txt", refused.installed);
        const test::PublishedPackage package = markerPackage(crypto::test::testKeys().privatePkcs8, refused.packaged);
        store.publishPackage(updaterFolder(), "1.0.0.26", package);
        // The same bytes are also in the store, so the file in the downloads folder is refused for
        // its version and not for differing from the published one.
        if (refused.planted)
            plantDownloaded(package.bytes);
        startServer();
        log.clear();
        const auto run = runForServer();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        serverThread.run([&] { server.reset(); });
        const std::string text = updaterLog();
        EXPECT_NE(text.find("Could not update Kelvo component: download failed (wrong package version)."),
                  std::string::npos)
            << text;
        EXPECT_EQ(routes(), (std::vector<std::string>{NOTIFICATION}));
        ASSERT_FALSE(ui.notifications().empty());
        EXPECT_EQ(notifications().back(), (Shown{"Kelvo Updater", CHECK_PROBLEM}));
        EXPECT_FALSE(fs::exists(downloadedPackage()));
        EXPECT_FALSE(log.contains("Installing KelvoUpdater from"));
        // Compared with the case's own installed version, since the last case starts from
        // 1.0.0.26.
        EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), refused.installed);
        EXPECT_FALSE(fs::exists(updaterBin() / "marker.txt"));
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
}

/// The watcher asks for versions newer than the running updater only; the orchestrator, asked
/// directly for the running updater's own version while an older one is installed, refuses the
/// signed package that holds it rather than hand it to the application to install.
TEST_F(KelvoUpdaterTest, APackageNotNewerThanTheRunningUpdaterIsRefusedThoughNotInstalled)
{
    // The numbers in this test hang on the version built into the updater; when that is raised,
    // this check fails first and says so.
    ASSERT_EQ(UpdateWatcher::CurrentVersion, VersionNumber(1, 0, 0, 25));
    dir.writeFile("public/KelvoUpdater/bin/update/current_version.txt", "1.0.0.24");
    store.put(updaterFolder() + "/current_version.txt", "1.0.0.25");
    store.publishPackage(updaterFolder(), "1.0.0.25", markerPackage(crypto::test::testKeys().privatePkcs8, "1.0.0.25"));
    // The published folders this test reads, as the updater's own testing.json names them.
    const auto configure = [](QJsonObject values) {
        values.insert("security_token", QString::fromStdString(buildToken()));
        TestingConfiguration::getInstance().readConfiguration(QJsonDocument(values).toJson());
    };
    configure(
        {{"update_folder", QString::fromStdString(folder)}, {"kelvo_updater_folder", QString::fromStdString(folder)}});
    startServer();
    // The same chain of objects that main builds, but with the test's store client and the
    // fixture's installer.
    RemoteUpdateGateway remote(store.client());
    networking::RestClient client(static_cast<std::uint16_t>(port));
    networking::KelvoGateway gateway(client, static_cast<std::uint16_t>(port));
    SelfUpdateOrchestrator orchestrator(remote, installer, gateway);
    std::string failure;
    try {
        // The channel passed is "stable", yet the package lies in the test's own folder: the
        // configuration set above takes precedence. If nothing is thrown, failure stays empty and
        // the comparison below reports it.
        orchestrator.downloadAndInstall(VersionNumber(1, 0, 0, 25), "stable");
    } catch (const UpdateFailedException& error) {
        failure = error.what();
    }
    // The configuration is one object for the whole process, so the folder names are taken out
    // again before other tests run; the token stays.
    configure({});
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(failure, "Could not update Kelvo component: download failed (wrong package version).");
    EXPECT_TRUE(log.contains("is not newer than the installed one", spdlog::level::err));
    EXPECT_FALSE(fs::exists(installer.getDownloadedPackagePath(VersionNumber(1, 0, 0, 25)).asStd()));
    EXPECT_FALSE(log.contains("Installing KelvoUpdater from"));
    EXPECT_EQ(routes(), std::vector<std::string>{});
    EXPECT_EQ(zv::test::readFile(updaterBin() / "current_version.txt"), "1.0.0.24");
    EXPECT_FALSE(fs::exists(updaterBin() / "marker.txt"));
}

// ---- the command line ----

TEST_F(KelvoUpdaterTest, WithoutExactlyOneArgumentTheRunEndsWithMinusOne)
{
    // One too few and one too many. No server is needed, because the run ends before a gateway is
    // made.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"1", "2"}}) {
        SCOPED_TRACE(arguments.size());
        const auto run = runUpdater(arguments);
        EXPECT_EQ(run.exitCode, MINUS_ONE) << run.output;
        EXPECT_NE(updaterLog().find("KelvoUpdater was started without port argument"), std::string::npos);
        EXPECT_EQ(updaterLog().find("Connecting to KELVO gateway"), std::string::npos);
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
}

TEST_F(KelvoUpdaterTest, AnArgumentThatIsNoPortEndsTheRunWithMinusOne)
{
    // One text for each way to fail: "abc" has no digits, "0" lies below the range and 65536 just
    // above it, "8080abc" leaves characters unread, the empty text holds no number, and the last
    // one does not fit into a long long.
    for (const std::string argument : {"abc", "70000", "0", "65536", "8080abc", "", "99999999999999999999"}) {
        SCOPED_TRACE(argument);
        const auto run = runUpdater({argument});
        EXPECT_EQ(run.exitCode, MINUS_ONE) << run.output;
        const std::string text = updaterLog();
        // The line end is part of the search, so the argument must be logged whole and with
        // nothing behind it; for the empty text this is what shows that it was empty.
        EXPECT_NE(text.find("KelvoUpdater was started with an invalid port argument: " + argument + "\r\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Connecting to KELVO gateway"), std::string::npos);
        for (const fs::path& file : logFiles())
            fs::remove(file);
    }
    // -1 ends it the same way, silently.
    const auto run = runUpdater({"-1"});
    EXPECT_EQ(run.exitCode, MINUS_ONE) << run.output;
    // The loop removed its log files, so this reads the log of the run with -1 only.
    EXPECT_EQ(updaterLog().find("port argument"), std::string::npos);
    EXPECT_EQ(updaterLog().find("Connecting to KELVO gateway"), std::string::npos);
}

TEST_F(KelvoUpdaterTest, ThePortArgumentIsThePortOfTheGatewayAndTheLogIsNamedAfterTheProgram)
{
    // The test starts no server, so the run shows that the updater ends normally also when its
    // application does not answer.
    const auto run = runUpdater({"8080"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    // The whole name must match: the program's name, then six two-digit numbers, as in
    // KelvoUpdater_24_01_31_09.05.07.log.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(KelvoUpdater_\d\d_\d\d_\d\d_\d\d\.\d\d\.\d\d\.log)")))
        << files[0];
    const std::string text = updaterLog();
    EXPECT_NE(text.find("Starting KelvoUpdater v1.0.0.25"), std::string::npos) << text;
    EXPECT_NE(text.find("Connecting to KELVO gateway on port 8080"), std::string::npos) << text;
    EXPECT_NE(text.find("KelvoUpdater process done"), std::string::npos);
}

TEST_F(KelvoUpdaterTest, WithoutTestingJsonTheFoldersFollowTheReleaseType)
{
    // Removes the file SetUp wrote, and with it the names of the test's own folders.
    fs::remove(dir / "data" / "Quorbel" / "testing.json");
    // These files lie in the common "stable" folders and not in the test's own, so no other test
    // may rely on those being empty. Neither version is newer, which lets the check run through
    // both lookups and end with API_CLOSE.
    store.put("Kelvo/stable/current_version.txt", "2.2.0.999999");
    store.put("KelvoUpdater/stable/current_version.txt", "1.0.0.25");
    startServer();
    const auto run = runForServer();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string text = updaterLog();
    EXPECT_NE(text.find("Getting latest version of KelvoUpdater on KelvoUpdater/stable"), std::string::npos) << text;
    EXPECT_NE(text.find("Getting latest version on Kelvo/stable"), std::string::npos) << text;
    serverThread.run([&] { server.reset(); });
    EXPECT_EQ(routes(), (std::vector<std::string>{API_CLOSE}));
}

} // namespace
} // namespace zv::update
