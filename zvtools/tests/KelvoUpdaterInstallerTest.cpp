/*
 * The InstallerTest groups run KelvoUpdaterInstaller on files in memory with a fake extractor and
 * recorded delays; the InstallerOnDiskTest group uses the real file system, where modes, umask,
 * links and owners count. Much of it turns on the lock file in the root, which holds a time stamp:
 * installs and downloads both take it, so each refuses while the other runs, and a stale one is
 * cleared away. A download is copied to the downloads folder, a package is extracted into the
 * root, and the version file together with the program then decides whether the updater counts as
 * installed.
 */
#include <zvtools/testing/FakeZipExtractor.h>
#include "HookedFileSystem.h"
#include <zvtools/testing/TestZvPaths.h>

#include <zvtools/KelvoUpdaterInstaller.h>

#include <foundation/DateTime.h>
#include <foundation/OsFileSystem.h>
#include <foundation/OwnedFile.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zv {
namespace {

using boost::posix_time::hours;
using boost::posix_time::minutes;
using Delays = std::vector<test::RecordingDelayProvider::Duration>;

// Gives the text of a lock taken that long ago. The tests use two ages, on either side of the
// limit: a lock of 10 minutes is held, one of 2 hours is stale.
std::string lockStamp(boost::posix_time::time_duration age)
{
    return dateTimeToIsoString(currentDateTime() - age);
}

/// An extractor whose behaviour each test writes.
struct ScriptedExtractor : IZipExtractor
{
    // Has to be set before the first unzip: calling an empty std::function throws
    // std::bad_function_call.
    std::function<bool(const Path&, const Path&)> body;
    bool unzip(const Path& archive, const Path& destination) const override { return body(archive, destination); }
};

// The members are public because the arrange functions of the test tables are lambdas outside the
// class that get the fixture by reference. GoogleTest builds a new fixture for each test, so files
// and hooks carry over only between the rounds of a loop within one test.
class InstallerTest : public ::testing::Test
{
public:
    // Members are built in the order they are declared: the extractor needs fs, and the installer
    // needs the four members above it, so it has to stay last of these.
    test::HookedFileSystem fs;
    test::RecordingDelayProvider delays;
    test::TestZvPaths paths{Path("/home/user/Quorbel"), Path("/public/Quorbel"), Path("/opt/quorbel/bin")};
    test::FakeZipExtractor extractor{fs};
    KelvoUpdaterInstaller installer{paths, fs, extractor, delays};

    // Written out rather than asked of the installer, so that the tests notice if it derives
    // another place from the public folder.
    const Path root{"/public/Quorbel/KelvoUpdater"};
    const Path lockFile = root / "lock";
    const Path exe = root / "bin/update/KelvoUpdater";
    const Path versionFile = root / "bin/update/current_version.txt";

    /// A package (for the fake extractor) holding the updater of that version.
    Path package(const Path& where, const std::string& version)
    {
        fs.createDirectories(Path(where.asStd().parent_path()));
        // EXPECT instead of ASSERT: a failing ASSERT returns without a value, which does not
        // compile in a function that returns a Path.
        EXPECT_TRUE(
            fs.writeAll(where, test::FakeZipExtractor::archiveOf({{"bin/update/KelvoUpdater", "#!/bin/sh\n"},
                                                                  {"bin/update/current_version.txt", version}})));
        return where;
    }
    // Puts the files in place directly, without the installer. A part that is not asked for is not
    // deleted, so a loop over several states has to remove the root before each call.
    void installed(const std::optional<std::string>& version, bool program)
    {
        fs.createDirectories(root / "bin/update");
        if (version) {
            ASSERT_TRUE(fs.writeAll(versionFile, QByteArray::fromStdString(*version)));
        }
        if (program) {
            ASSERT_TRUE(fs.writeAll(exe, "#!/bin/sh\n"));
        }
    }
    // Writes the lock as a plain file with no guard behind it. It stays until the installer judges
    // it stale and removes it.
    void lockedSince(boost::posix_time::time_duration age)
    {
        fs.createDirectories(root);
        ASSERT_TRUE(fs.writeAll(lockFile, QByteArray::fromStdString(lockStamp(age))));
    }
};

TEST_F(InstallerTest, IsInstalledComparesTheVersionFileAndNeedsTheProgram)
{
    struct Case
    {
        std::string name;
        std::optional<std::string> version;
        bool program;
        std::optional<boost::posix_time::time_duration> lockAge;
        bool expected;
        // isInstalled has a side effect: it clears a stale lock, whatever its answer is. A held
        // lock stays and does not change the answer.
        bool lockRemains;
    };
    const std::vector<Case> cases = {
        {"newer", "1.0.0.30", true, std::nullopt, true, false},
        {"same", "1.0.0.25", true, std::nullopt, true, false},
        {"older", "1.0.0.24", true, std::nullopt, false, false},
        {"program missing", "1.0.0.30", false, std::nullopt, false, false},
        {"version file missing", std::nullopt, true, std::nullopt, false, false},
        {"nothing installed", std::nullopt, false, std::nullopt, false, false},
        {"CR LF line end", "1.0.0.30\r\n", true, std::nullopt, true, false},
        {"blanks and LF", " \t1.0.0.30 \n", true, std::nullopt, true, false},
        {"stale lock, newer installed", "1.0.0.30", true, hours(2), true, false},
        {"stale lock, older installed", "1.0.0.24", true, hours(2), false, false},
        {"held lock", "1.0.0.30", true, minutes(10), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files and the lock of the previous case; "program missing" would otherwise
        // find the program of the case before it.
        fs.removeAll(root);
        installed(c.version, c.program);
        if (c.lockAge)
            lockedSince(*c.lockAge);
        EXPECT_EQ(installer.isInstalled(VersionNumber(1, 0, 0, 25)), c.expected);
        EXPECT_EQ(fs.exists(lockFile), c.lockRemains);
    }
}

// A missing version file means not installed, but one that is there and makes no sense is an
// error, which the caller of isInstalled has to expect.
TEST_F(InstallerTest, IsInstalledLetsAnUnreadableVersionThrough)
{
    installed(std::string("not a version"), true);
    try {
        installer.isInstalled(VersionNumber(1, 0, 0, 25));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid version number not a version");
    }
}

TEST_F(InstallerTest, AVersionFileIsReadNoFurtherThanAVersionMayReach)
{
    // Whole reads of a version file would hold whatever it holds: a signed package of 600 MiB, or
    // a file of the shared folder.
    fs.onReadAll = [this](const Path& p) {
        // Only the file name is compared, so a version file in any folder counts. ADD_FAILURE does
        // not end the test: the read goes on and the later checks still run.
        if (p.asStd().filename() == "current_version.txt")
            ADD_FAILURE() << "read whole: " << p.asString();
        return fs.MemoryFileSystem::readAll(p);
    };
    // The version has 8 characters, so 56 blanks fill it up to exactly 64 bytes, the most that is
    // accepted. With 57 it is refused although trimming would leave the same version: the size is
    // judged before the blanks are cut off.
    installed("1.0.0.30" + std::string(56, ' '), true);
    EXPECT_TRUE(installer.isInstalled(VersionNumber(1, 0, 0, 25)));
    installed("1.0.0.30" + std::string(57, ' '), true);
    try {
        installer.isInstalled(VersionNumber(1, 0, 0, 25));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the version file " + versionFile.asString() + " holds more than 64 bytes");
    }

    test::LogCapture log;
    const std::string big(std::size_t{1} << 20, '1');
    // For a package the same excess is no exception: packagedVersion logs the reason and gives
    // nullopt, whereas isInstalled throws.
    EXPECT_EQ(installer.packagedVersion(package(Path("/downloads/big.zip"), "1.0.0.30" + big)), std::nullopt);
    EXPECT_TRUE(log.contains("Could not read the version of the package /downloads/big.zip: the version file",
                             spdlog::level::err));
    EXPECT_TRUE(log.contains("holds more than 64 bytes", spdlog::level::err));
    // The hook is still set, so this also shows that the version of an acceptable package is found
    // without a whole read of a version file.
    EXPECT_EQ(installer.packagedVersion(package(Path("/downloads/fit.zip"), "1.0.0.30\r\n")),
              std::optional<VersionNumber>(VersionNumber(1, 0, 0, 30)));
}

TEST_F(InstallerTest, InstallExtractsIntoTheRootAndLeavesNoLock)
{
    const Path source = package(Path("/downloads/p.zip"), "1.0.0.30\r\n");
    test::LogCapture log;
    EXPECT_TRUE(installer.install(source));
    ASSERT_EQ(extractor.calls().size(), 1u);
    EXPECT_EQ(extractor.calls()[0].archive.asString(), "/downloads/p.zip");
    EXPECT_EQ(extractor.calls()[0].destination.asString(), root.asString());
    EXPECT_TRUE(log.contains("Installing KelvoUpdater from /downloads/p.zip to /public/Quorbel/KelvoUpdater",
                             spdlog::level::info));
    EXPECT_FALSE(fs.exists(lockFile));
    // This holds only if the extraction has put both the version file and the program where
    // isInstalled looks for them.
    EXPECT_TRUE(installer.isInstalled(VersionNumber(1, 0, 0, 30)));
}

TEST_F(InstallerTest, InstallHoldsTheLockWhileExtracting)
{
    // The body asks the installer, and the installer is built with the extractor, so the extractor
    // starts empty and gets its body once both exist.
    ScriptedExtractor scripted;
    KelvoUpdaterInstaller observed(paths, fs, scripted, delays);
    bool heldDuringExtraction = false;
    scripted.body = [&](const Path&, const Path&) {
        // Asked from inside install(), the only moment at which its lock can be seen: it is gone
        // again when install() returns.
        heldDuringExtraction = observed.isInstallOrDownloadPending();
        return true;
    };
    // The script unpacks nothing and only says true. install() takes the extractor's word and does
    // not look for the program afterwards.
    EXPECT_TRUE(observed.install(package(Path("/downloads/p.zip"), "1.0.0.30")));
    EXPECT_TRUE(heldDuringExtraction);
    EXPECT_FALSE(observed.isInstallOrDownloadPending());
}

TEST_F(InstallerTest, InstallTakesWorldWriteAwayFromTheRoot)
{
    fs.createDirectories(root);
    // The root exists before the install and is open to everyone, so the installer has to tighten
    // a folder it did not make itself.
    fs.setWorldWritable(root);
    EXPECT_TRUE(installer.install(package(Path("/downloads/p.zip"), "1.0.0.30")));
    EXPECT_FALSE(fs.isWorldWritable(root));
}

struct InstallFailure
{
    std::string name;
    std::function<Path(InstallerTest&)> arrange; // gives the package to install
    std::string logged;
    // Tells how far the install got: 0 if it stopped before the extractor was called, 1 if the
    // extractor ran and failed.
    std::size_t extractions;
};

// The fixture is new for each parameter, so a fault arranged for one failure cannot reach the
// next.
class InstallFailureTest : public InstallerTest, public ::testing::WithParamInterface<InstallFailure>
{
};

TEST_P(InstallFailureTest, GivesFalseWithItsReasonLoggedAndLeavesNoLockBehind)
{
    const Path source = GetParam().arrange(*this);
    // The capture starts after the arrangement, so only install() itself can supply the expected
    // reason.
    test::LogCapture log;
    EXPECT_FALSE(installer.install(source));
    EXPECT_TRUE(log.contains(GetParam().logged, spdlog::level::err)) << "not logged as an error: " << GetParam().logged;
    EXPECT_EQ(extractor.calls().size(), GetParam().extractions);
    EXPECT_FALSE(fs.exists(lockFile));
    // No failure may leave a program behind, since a later isInstalled would look for it.
    EXPECT_FALSE(fs.exists(exe));
}

INSTANTIATE_TEST_SUITE_P(
    Install, InstallFailureTest,
    ::testing::Values(
        InstallFailure{"MissingPackage", [](InstallerTest&) { return Path("/nowhere/p.zip"); },
                       "Could not find KelvoUpdater source package at /nowhere/p.zip.", 0},
        InstallFailure{"ExtractorGivesFalse",
                       [](InstallerTest& t) {
                           t.extractor.returnFalse();
                           return t.package(Path("/downloads/p.zip"), "1.0.0.30");
                       },
                       "Could not extract KelvoUpdater package.", 1},
        InstallFailure{"ExtractorThrows",
                       [](InstallerTest& t) {
                           t.extractor.throwError("Could not unzip update package (fread error).");
                           return t.package(Path("/downloads/p.zip"), "1.0.0.30");
                       },
                       "Could not unzip update package (fread error).", 1},
        InstallFailure{"LockCannotBeWritten",
                       [](InstallerTest& t) {
                           // Only the lock cannot be written. The install must then give up before
                           // extracting, since it would otherwise work without keeping others out.
                           t.fs.failWritesBelow(t.lockFile);
                           return t.package(Path("/downloads/p.zip"), "1.0.0.30");
                       },
                       "Could not write lock to disk", 0},
        InstallFailure{"UnsafePackageEntry",
                       [](InstallerTest& t) {
                           t.fs.createDirectories(Path("/downloads"));
                           // A good entry stands before the one that climbs out of the folder. As
                           // the test also expects no program at its place, the good entry must
                           // not remain after the refusal.
                           EXPECT_TRUE(t.fs.writeAll(Path("/downloads/p.zip"),
                                                     test::FakeZipExtractor::archiveOf(
                                                         {{"bin/update/KelvoUpdater", "x"}, {"../../evil", "x"}})));
                           return Path("/downloads/p.zip");
                       },
                       "Could not unzip update package (unsafe entry ../../evil).", 1},
        // The file system throws without logging; the installer gives the reason.
        InstallFailure{"FolderCannotBeCreated",
                       [](InstallerTest& t) {
                           t.fs.createDirectories(Path("/public/Quorbel"));
                           EXPECT_TRUE(t.fs.writeAll(t.root, "a file where the folder belongs"));
                           return t.package(Path("/downloads/p.zip"), "1.0.0.30");
                       },
                       "Could not install KelvoUpdater: /public/Quorbel/KelvoUpdater is not a folder.", 0},
        InstallFailure{"WorldWriteCannotBeTakenAway",
                       [](InstallerTest& t) {
                           const Path package = t.package(Path("/downloads/p.zip"), "1.0.0.30");
                           // The hook gives no reason to refuse but makes no folder either. The
                           // install therefore goes on to the permissions of a root that is not
                           // there, and the exception from that step has to end as a logged reason
                           // and false, not leave install().
                           t.fs.onCreateOwnedFolders = [](const Path&, const Path&) { return std::string(); };
                           return package;
                       },
                       "Could not install KelvoUpdater to /public/Quorbel/KelvoUpdater: filesystem error: "
                       "permissions: No such file or directory [/public/Quorbel/KelvoUpdater]",
                       0}),
    [](const ::testing::TestParamInfo<InstallFailure>& info) { return info.param.name; });

TEST_F(InstallerTest, InstallUnderAHeldLockGivesFalseAndLeavesTheLock)
{
    lockedSince(minutes(10));
    // The bytes are kept to compare them afterwards: a refused install must not write its own
    // stamp either, as that would make the other holder's lock look younger than it is.
    const QByteArray held = fs.readAll(lockFile);
    test::LogCapture log;
    EXPECT_FALSE(installer.install(package(Path("/downloads/p.zip"), "1.0.0.30")));
    EXPECT_TRUE(log.contains("A lock is already active", spdlog::level::err));
    EXPECT_TRUE(extractor.calls().empty());
    EXPECT_EQ(fs.readAll(lockFile), held);
}

TEST_F(InstallerTest, InstallPackagedVersionInstallsTheShippedPackageAndCleansTheSettings)
{
    test::IsolatedSettings settings;
    {
        // The inner block ends this QSettings object before the installer runs; its destructor
        // writes the value out, so the installer finds the key.
        QSettings common(QCoreApplication::organizationName(), "common");
        common.setValue("sarnikui/latestRemoteVersion", "1.0.0.20");
    }
    package(Path("/opt/quorbel/bin/KelvoUpdater-1.0.0.25.zip"), "1.0.0.25");
    // No path is passed: the installer finds the package in the program folder of the paths, under
    // a name that carries the version.
    EXPECT_TRUE(installer.installPackagedVersion());
    ASSERT_EQ(extractor.calls().size(), 1u);
    EXPECT_EQ(extractor.calls()[0].archive.asString(), "/opt/quorbel/bin/KelvoUpdater-1.0.0.25.zip");
    EXPECT_TRUE(installer.isInstalled(VersionNumber(1, 0, 0, 25)));
    EXPECT_FALSE(QSettings(QCoreApplication::organizationName(), "common").contains("sarnikui/latestRemoteVersion"));
}

TEST_F(InstallerTest, DownloadsFolderPathsAndPresence)
{
    EXPECT_EQ(installer.getDownloadedPackagePath(VersionNumber(2, 3, 1, 0)).asString(),
              "/public/Quorbel/KelvoUpdater/downloads/KelvoUpdater-2.3.1.0.zip");
    EXPECT_FALSE(installer.isDownloaded(VersionNumber(2, 3, 1, 0)));
    package(installer.getDownloadedPackagePath(VersionNumber(2, 3, 1, 0)), "2.3.1.0");
    EXPECT_TRUE(installer.isDownloaded(VersionNumber(2, 3, 1, 0)));
    // Takes the path of the package, not its version, and leaves isDownloaded false again.
    installer.cleanupDownloadedPackage(installer.getDownloadedPackagePath(VersionNumber(2, 3, 1, 0)));
    EXPECT_FALSE(installer.isDownloaded(VersionNumber(2, 3, 1, 0)));
}

TEST_F(InstallerTest, StartDownloadHoldsTheLockUntilTheGuardGoes)
{
    // startDownload does not make the root, unlike install(), so it has to exist before the lock
    // can be written.
    fs.createDirectories(root);
    auto guard = installer.startDownload();
    EXPECT_TRUE(installer.isInstallOrDownloadPending());
    EXPECT_THROW(installer.startDownload(), FileLockError);
    // The same held lock shows in two ways: a second startDownload throws FileLockError, while
    // install() catches the refusal and gives false.
    EXPECT_FALSE(installer.install(package(Path("/downloads/p.zip"), "1.0.0.30")));
    // The guard owns the lock. Letting go of it is what ends the download, not a call on the
    // installer.
    guard.reset();
    EXPECT_FALSE(installer.isInstallOrDownloadPending());
}

TEST_F(InstallerTest, StartDownloadWithoutTheRootCannotWriteTheLock)
{
    try {
        installer.startDownload();
        ADD_FAILURE() << "no error";
    } catch (const FileLockError& e) {
        EXPECT_STREQ(e.what(), "Could not write lock to disk");
    }
}

TEST_F(InstallerTest, MoveToDownloadsCopiesAndRemovesTheDownloadedFile)
{
    const Path downloaded = package(Path("/tmp/download.part"), "2.3.1.0");
    test::LogCapture log;
    // The new name comes from the version passed in, not from the file name download.part.
    const Path target = installer.moveToDownloads(downloaded, VersionNumber(2, 3, 1, 0));
    EXPECT_EQ(target.asString(), "/public/Quorbel/KelvoUpdater/downloads/KelvoUpdater-2.3.1.0.zip");
    EXPECT_TRUE(fs.isRegularFile(target));
    EXPECT_FALSE(fs.exists(downloaded));
    EXPECT_TRUE(log.contains("Copying downloaded package from /tmp/download.part to " + target.asString(),
                             spdlog::level::info));
}

TEST_F(InstallerTest, MoveToDownloadsKeepsAPackageThatIsThereAlready)
{
    // The two packages differ only in their version text, which archiveOf leaves findable in the
    // bytes; that is how the last check tells which of them is in place.
    const Path existing = package(installer.getDownloadedPackagePath(VersionNumber(2, 3, 1, 0)), "old");
    const Path downloaded = package(Path("/tmp/download.part"), "new");
    test::LogCapture log;
    EXPECT_EQ(installer.moveToDownloads(downloaded, VersionNumber(2, 3, 1, 0)).asString(), existing.asString());
    EXPECT_TRUE(log.contains("Downloaded package already exists in the downloads folder", spdlog::level::warn));
    // A package already there is no failure: its path is returned with a warning. As nothing was
    // copied, the downloaded file is not removed either.
    EXPECT_TRUE(fs.exists(downloaded));
    EXPECT_TRUE(fs.readAll(existing).contains("old"));
}

TEST_F(InstallerTest, MoveToDownloadsFailures)
{
    const Path downloaded = package(Path("/tmp/download.part"), "2.3.1.0");
    struct Case
    {
        std::string name;
        std::function<void(test::HookedFileSystem&)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"folder not created",
         [](test::HookedFileSystem& f) { f.onCreateDirectories = [](const Path&) { return false; }; },
         "Could not update Kelvo component: creating directories failed"},
        {"copy refused",
         [](test::HookedFileSystem& f) { f.onCopyFile = [](const Path&, const Path&) { return false; }; },
         "Could not update Kelvo component: moving package failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hooks go before anything else. If the first case's onCreateDirectories stayed, the
        // second would fail at the folder and never get to the copy.
        fs.onCreateDirectories = nullptr;
        fs.onCopyFile = nullptr;
        fs.removeAll(root);
        c.arrange(fs);
        test::LogCapture log;
        try {
            installer.moveToDownloads(downloaded, VersionNumber(2, 3, 1, 0));
            ADD_FAILURE() << "no error";
        } catch (const update::UpdateFailedException& e) {
            // The same text must be thrown and logged, and it names the step that failed.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
        // The download may go only after a successful copy. One package serves both cases, so
        // losing it in the first would also spoil the second.
        EXPECT_TRUE(fs.exists(downloaded));
    }
}

TEST_F(InstallerTest, MoveToDownloadsLetsFileSystemErrorsThrough)
{
    const Path downloaded = package(Path("/tmp/download.part"), "2.3.1.0");
    // A refused access is an exception from the file system, not a false. It reaches the caller as
    // it is, not turned into an UpdateFailedException as in the cases above.
    fs.denyAccess(root / "downloads");
    EXPECT_THROW(installer.moveToDownloads(downloaded, VersionNumber(2, 3, 1, 0)), std::filesystem::filesystem_error);
}

TEST_F(InstallerTest, MoveToDownloadsCarriesOnWhenTheSourceStays)
{
    const Path downloaded = package(Path("/tmp/download.part"), "2.3.1.0");
    // Set after the package is in place. Once the copy exists the move has succeeded, so a source
    // that cannot be removed is logged as an error and the target is returned all the same.
    fs.onRemove = [](const Path&) { return false; };
    test::LogCapture log;
    const Path target = installer.moveToDownloads(downloaded, VersionNumber(2, 3, 1, 0));
    EXPECT_TRUE(fs.isRegularFile(target));
    EXPECT_TRUE(log.contains("Could not remove source package downloaded for KelvoUpdater /tmp/download.part",
                             spdlog::level::err));
}

TEST_F(InstallerTest, WaitWhileInUseWaitsInStepsOf100MsForAtMost100Steps)
{
    struct Case
    {
        std::string name;
        std::function<void(InstallerTest&)> arrange;
        int freeAfterWaits; // -1: never
        bool expected;
        // The expected number of delays. The upper limit is 100 delays of 100 ms, so waiting ends
        // with false after 10 seconds at the latest.
        std::size_t waits;
    };
    const std::vector<Case> cases = {
        {"no program", [](InstallerTest&) {}, -1, true, 0},
        {"program free", [](InstallerTest& t) { t.installed("1.0.0.25", true); }, -1, true, 0},
        {"program busy for good",
         [](InstallerTest& t) {
             t.installed("1.0.0.25", true);
             // A program that is read-only counts as in use here; lifting the flag later makes it
             // free.
             t.fs.setReadOnly(t.exe);
         },
         -1, false, 100},
        {"program busy for three waits",
         [](InstallerTest& t) {
             t.installed("1.0.0.25", true);
             t.fs.setReadOnly(t.exe);
         },
         3, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingDelayProvider recorded;
        // Passes each delay on to the recorder and then lets the test act, so the program can
        // become free in the middle of waiting. delay() is const and can record only because the
        // recorder is reached through a pointer.
        struct FreeingDelays : DelayProvider
        {
            test::RecordingDelayProvider* recorded = nullptr;
            std::function<void()> onDelay;
            void delay(std::chrono::duration<double, std::milli> d) const override
            {
                // Recorded first, so that onDelay counts the current delay too. With
                // freeAfterWaits at 3 the program becomes free during the third delay, the next
                // look finds it free, and exactly 3 delays are on record.
                recorded->delay(d);
                onDelay();
            }
        } waits;
        waits.recorded = &recorded;
        fs.removeAll(root);
        c.arrange(*this);
        waits.onDelay = [&] {
            // At least one delay has been recorded whenever this runs, so -1 never matches and the
            // program stays busy.
            if (static_cast<int>(recorded.delays().size()) == c.freeAfterWaits)
                fs.setReadOnly(exe, false);
        };
        KelvoUpdaterInstaller waiting(paths, fs, extractor, waits);
        EXPECT_EQ(waiting.waitWhileInUse(), c.expected);
        // Compares number and length in one step: for 3 waits the expected list is 100, 100, 100,
        // and for 0 waits it is empty.
        EXPECT_EQ(recorded.delays(), Delays(c.waits, Delays::value_type(100)));
    }
}

TEST_F(InstallerTest, Cleanup220DevVersionsRemovesTheLeftovers)
{
    // The folder inside makes this one non-empty, so it goes only if the removal takes its content
    // along.
    fs.createDirectories(root / "1.0.0.0/bin");
    fs.createDirectories(root / "1.1.0.0");
    ASSERT_TRUE(fs.writeAll(root / "info.json", "{}"));
    // Shows that the cleanup picks out the known leftovers and does not empty the root.
    ASSERT_TRUE(fs.writeAll(root / "keep.txt", "x"));
    test::LogCapture log;
    installer.cleanup220DevVersions();
    EXPECT_FALSE(fs.exists(root / "1.0.0.0"));
    EXPECT_FALSE(fs.exists(root / "1.1.0.0"));
    EXPECT_FALSE(fs.exists(root / "info.json"));
    EXPECT_TRUE(fs.exists(root / "keep.txt"));
    EXPECT_TRUE(log.contains("Detected deprecated KelvoUpdater folder at /public/Quorbel/KelvoUpdater/1.0.0.0",
                             spdlog::level::info));
    EXPECT_TRUE(log.contains("Detected deprecated KelvoUpdater folder at /public/Quorbel/KelvoUpdater/1.1.0.0",
                             spdlog::level::info));
}

TEST_F(InstallerTest, Cleanup220DevVersionsWithNothingToDoChangesAndLogsNothing)
{
    fs.createDirectories(root);
    // Taken after the root was made, so that the preparation does not count as a write of the
    // cleanup.
    const int writes = fs.writeCount();
    test::LogCapture log;
    installer.cleanup220DevVersions();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(fs.writeCount(), writes);
    EXPECT_TRUE(fs.isDirectory(root));
}

TEST_F(InstallerTest, Cleanup220DevVersionsWarnsWhenAFolderStays)
{
    fs.createDirectories(root / "1.0.0.0");
    // Refuses by returning false, without an exception. The cleanup has to notice the result, log
    // a warning and return normally.
    fs.onRemoveAll = [](const Path&) { return false; };
    test::LogCapture log;
    installer.cleanup220DevVersions();
    EXPECT_TRUE(log.contains("Could not remove deprecated version", spdlog::level::warn));
}

TEST(InstallerSettingsTest, CleanupRegistryRemovesOnlyTheObsoleteKey)
{
    test::IsolatedSettings isolated;
    const QString organisation = QCoreApplication::organizationName();
    {
        QSettings common(organisation, "common");
        common.setValue("sarnikui/latestRemoteVersion", "1.0.0.20");
        // A neighbour in the same group, to show that the single key is removed and not the group.
        common.setValue("sarnikui/other", "kept");
    }
    test::MemoryFileSystem fs;
    test::RecordingDelayProvider delays;
    test::TestZvPaths paths{Path("/u"), Path("/p"), Path("/b")};
    test::FakeZipExtractor extractor{fs};
    KelvoUpdaterInstaller installer(paths, fs, extractor, delays);

    test::LogCapture log;
    installer.cleanupRegistry();
    EXPECT_TRUE(log.contains("Removing unused sarnikui/latestRemoteVersion key from registry.", spdlog::level::warn));
    QSettings after(organisation, "common");
    EXPECT_FALSE(after.contains("sarnikui/latestRemoteVersion"));
    EXPECT_EQ(after.value("sarnikui/other").toString(), "kept");

    // The second run finds no key and must be silent: the warning belongs to an actual removal, so
    // repeated calls do not fill the log.
    log.clear();
    installer.cleanupRegistry();
    EXPECT_TRUE(log.lines().empty());
}

TEST(InstallerOnDiskTest, InstallCreatesTheRootForItsOwnerToWriteOnly)
{
    test::TemporaryDir dir;
    test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer(paths, IFileSystem::os(), extractor, delays);
    const Path source(dir / "p.zip");
    ASSERT_TRUE(
        IFileSystem::os().writeAll(source, test::FakeZipExtractor::archiveOf({{"bin/update/KelvoUpdater", "x"}})));
    // The public folder does not exist yet either; the install has to make the whole way down to
    // the root.
    const auto root = dir / "public" / "KelvoUpdater";
    using std::filesystem::perms;

    // A fresh root, even under a umask that would let everyone write.
    const mode_t previous = umask(0);
    // umask applies to the whole process. The result is kept and checked only after the old mask
    // is back, so no check runs while the mask is changed.
    const bool fresh = installer.install(source);
    umask(previous);
    EXPECT_TRUE(fresh);
    // This is mode 0755: everyone may read and enter, only the owner may write.
    const perms ownerWrites =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    EXPECT_EQ(std::filesystem::status(root).permissions(), ownerWrites);

    // A root that someone opened to everybody.
    std::filesystem::permissions(root, perms::all, std::filesystem::perm_options::replace);
    // The files of the first install are still there, so this also covers installing over an
    // existing updater.
    EXPECT_TRUE(installer.install(source));
    EXPECT_EQ(std::filesystem::status(root).permissions(), ownerWrites);
}

// Whatever the umask, the folders the installer makes and the program are for their owner alone to
// change and for everyone to run: the start check takes the updater just installed. (A umask of
// 002, usual where users share files through their group, made them writable by the group, and
// the check refused them.)
TEST(InstallerOnDiskTest, AnUpdaterInstalledUnderAnyUmaskPassesTheStartCheck)
{
    using std::filesystem::perms;
    test::TemporaryDir dir;
    // The folder every user shares, as they share it: anyone may add to it, nobody rename another's.
    const std::filesystem::path publicDir = dir / "public";
    std::filesystem::create_directories(publicDir);
    std::filesystem::permissions(publicDir, perms::all | perms::sticky_bit, std::filesystem::perm_options::replace);
    test::TestZvPaths paths{Path(dir / "user"), Path(publicDir), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer(paths, IFileSystem::os(), extractor, delays);
    const Path source(dir / "p.zip");
    ASSERT_TRUE(IFileSystem::os().writeAll(
        source, test::FakeZipExtractor::archiveOf(
                    {{"bin/update/KelvoUpdater", "#!/bin/sh\n"}, {"bin/update/current_version.txt", "1.0.0.30"}})));
    const std::filesystem::path root = publicDir / "KelvoUpdater";
    const std::filesystem::path program = root / "bin" / "update" / "KelvoUpdater";
    const perms ownerWrites =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    for (const mode_t mask : {mode_t{002}, mode_t{000}, mode_t{077}}) {
        // to_string prints the mask in decimal: 077 appears as 63 in a failure message.
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Each mask has to meet folders that do not exist yet, as it acts only when something is
        // created.
        std::filesystem::remove_all(root);
        // Written anew in each round, because moveToDownloads removes its source, and before the
        // mask is changed, so that only the installer works under it.
        ASSERT_TRUE(IFileSystem::os().writeAll(Path(dir / "download.part"), "a downloaded package"));
        const mode_t previous = umask(mask);
        const bool installed = installer.install(source);
        const std::filesystem::path downloads = installer.getDownloadsPath().asStd();
        const Path moved = installer.moveToDownloads(Path(dir / "download.part"), VersionNumber(1, 0, 0, 31));
        umask(previous);
        // Asserted only now: a failing ASSERT returns at once and would have left the changed mask
        // in force for the tests that follow.
        ASSERT_TRUE(installed);
        // Left to the mask alone, 077 would give folders of mode 0700 and 000 would give 0777;
        // each level has to come out as 0755 instead. symlink_status looks at the entry itself, so
        // a link in its place would not pass for its target.
        for (const auto& level : {root, root / "bin", root / "bin" / "update", program, downloads}) {
            SCOPED_TRACE(level.string());
            EXPECT_EQ(std::filesystem::symlink_status(level).permissions(), ownerWrites);
        }
        EXPECT_TRUE(IFileSystem::os().isRegularFile(moved));
        // The check starts at the public folder and goes down to the program. If it refuses,
        // refusal() supplies the reason for the failure message.
        const OwnedFile checked = OwnedFile::open(Path(publicDir), Path(program), OwnedFile::Kind::File);
        EXPECT_TRUE(checked.isOpen()) << checked.refusal();
    }
}

// The package is installed later from the downloads folder, which every user can reach: its copy
// there is a plain file for its owner alone to change from the moment it exists, whatever the
// mode of the download and whatever the umask.
TEST(InstallerOnDiskTest, ADownloadIsCopiedForItsOwnerAloneToChangeWhateverTheUmask)
{
    using std::filesystem::perms;
    test::TemporaryDir dir;
    test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer(paths, IFileSystem::os(), extractor, delays);
    ASSERT_EQ(IFileSystem::os().createOwnedFolders(Path(dir / "public"), Path(dir / "public" / "KelvoUpdater")), "");
    // Each of the 6 combinations gets a version of its own, .40 to .45. With a repeated version
    // the installer would keep the package already there and copy nothing, and the mode checked
    // would be that of an earlier round.
    int version = 40;
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
        for (const perms downloaded : {perms::all, perms::owner_read | perms::owner_write}) {
            SCOPED_TRACE("umask " + std::to_string(mask) + ", download "
                         + std::to_string(static_cast<int>(downloaded)));
            const Path part(dir / "download.part");
            ASSERT_TRUE(IFileSystem::os().writeAll(part, "a downloaded package"));
            // Set explicitly, since the mode given at creation depends on the umask of the test
            // run.
            std::filesystem::permissions(part.asStd(), downloaded, std::filesystem::perm_options::replace);
            const mode_t previous = umask(mask);
            const Path moved = installer.moveToDownloads(part, VersionNumber(1, 0, 0, version++));
            umask(previous);
            // Mode 0644 for a source of 0777 as well as of 0600: the copy takes over neither the
            // mode of the download nor what the mask would leave of it.
            EXPECT_EQ(std::filesystem::symlink_status(moved.asStd()).permissions(),
                      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
            EXPECT_EQ(IFileSystem::os().readAll(moved), QByteArray("a downloaded package"));
        }
    }
}

// The root lies in the folder every user shares: a link planted there as "KelvoUpdater" (or on
// the way to it), or a folder of another user's, refuses the installation with nothing unpacked.
TEST(InstallerOnDiskTest, InstallRefusesALinkOrAnotherUsersFolderOnTheWayToTheRoot)
{
    test::TemporaryDir dir;
    // The place the planted links lead to. Anything found in it afterwards was written through a
    // link.
    const std::filesystem::path outside = dir / "outside";
    struct Case
    {
        std::string name;
        std::function<void(const std::filesystem::path& publicDir)> plant;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"root link",
         [&](const std::filesystem::path& publicDir) {
             std::filesystem::create_directories(publicDir);
             std::filesystem::create_symlink(outside, publicDir / "KelvoUpdater");
         },
         " is a symbolic link"},
        {"public folder link",
         [&](const std::filesystem::path& publicDir) { std::filesystem::create_symlink(outside, publicDir); },
         " is a symbolic link"},
        {"another user's root",
         [&](const std::filesystem::path& publicDir) {
             std::filesystem::create_directories(publicDir / "KelvoUpdater");
             // A group of -1 leaves the group as it is. Giving a folder to another user takes root
             // rights, so this case depends on the test running as root.
             ASSERT_EQ(::chown((publicDir / "KelvoUpdater").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         " belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so each case has its own public folder and meets
        // no link of an earlier one.
        const std::filesystem::path publicDir = dir / c.name;
        // Made before planting, so that the links lead to a real folder and a write through them
        // would succeed. It is removed at the end of each round.
        std::filesystem::create_directories(outside);
        c.plant(publicDir);
        test::TestZvPaths paths{Path(dir / "user"), Path(publicDir), Path(dir / "bin")};
        test::FakeZipExtractor extractor{IFileSystem::os()};
        test::RecordingDelayProvider delays;
        KelvoUpdaterInstaller installer(paths, IFileSystem::os(), extractor, delays);
        const Path source(dir / "p.zip");
        ASSERT_TRUE(
            IFileSystem::os().writeAll(source, test::FakeZipExtractor::archiveOf({{"bin/update/KelvoUpdater", "x"}})));
        test::LogCapture log;
        EXPECT_FALSE(installer.install(source));
        EXPECT_TRUE(log.contains("Could not install KelvoUpdater: ", spdlog::level::err));
        EXPECT_TRUE(log.contains(c.reason, spdlog::level::err));
        EXPECT_TRUE(extractor.calls().empty());
        // Not even the lock may have been written through the link, so the refusal has to come
        // before the lock is taken.
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        EXPECT_FALSE(std::filesystem::exists(publicDir / "KelvoUpdater" / "bin"));
        std::filesystem::remove_all(outside);
    }
}

TEST(InstallerOnDiskTest, DefaultConstructionUsesTheOperatingSystem)
{
    test::TemporaryDir dir;
    test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    // Without a file system and delays passed in, the installer must use the real ones, which the
    // lock file on disk proves below.
    KelvoUpdaterInstaller installer(paths, extractor);
    std::filesystem::create_directories(dir / "public" / "KelvoUpdater");
    auto guard = installer.startDownload();
    EXPECT_TRUE(std::filesystem::exists(dir / "public" / "KelvoUpdater" / "lock"));
    // A copy made while the lock is held sees it too, because the state lies in the lock file and
    // not in the installer object.
    const KelvoUpdaterInstaller copy(installer);
    EXPECT_TRUE(copy.isInstallOrDownloadPending());
    // Both installers are still alive here. The file goes with the guard alone, so the lifetime of
    // an installer does not decide how long the lock is held.
    guard.reset();
    EXPECT_FALSE(std::filesystem::exists(dir / "public" / "KelvoUpdater" / "lock"));
}

} // namespace
} // namespace zv
