// The acquisition main window's open file on a system of the application's emulated model:
// dropping and opening files, the refusal while an acquisition is written, the set-up and
// tear-down around a loaded archive, following frames, the reconstruction of pending frames on
// the GPU layer's host back-end, saving frames and ranges through the export engine (the copies
// read back with VolArchive and unzip), screenshots and movie requests, and pictures of a
// two-channel file and of the pending-frames question.

#include "SarnikuiTestSupport.h"
#include "system/EmulatedSystem.h"
#include "window/WindowTestFiles.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/postprocessing/Container.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplayEmbed.h>

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <devices/Morvane.h>
#include <storage/vol_files/FrameAccessor.h>
#include <api/PostProcessingManager.h>
#include <api/testing/OfflineReconstructionFixtures.h>
#include <cuda/HostPlatform.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <foundation/PathUtils.h>
#include <framestore/annotations/PlaneAnnotations.h>
#include <gui/QInteractiveSlider.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/ColorMap.h>

#include <QAction>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QMimeData>
#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>

#include <filesystem>
#include <fstream>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = storage::OpenedFilesCoordinator::Mode;

const QStringList HARDWARE_OPTIONS{"--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"};
using test::TIME_POINTS;
using test::writeVolumes;

zv::test::ModalAnswer clicking(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

/// The window's pending-frames question. It is answered by its text, and no other dialog with
/// it: the time line's run of the frame on view shows its modal progress dialog at about the same
/// time, before the question or above it.
const QString PENDING_QUESTION = QStringLiteral("Process pending frames");

zv::test::ModalAnswer choosing(const fs::path& path)
{
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString(path.string());
    return answer;
}

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The frame times (seconds) and the pending frames of a file on disk, read past the window.
/// Holds the window's thread at the first widget the window makes (an export's progress dialog)
/// until the thread pool's runs have ended: an export started there then ends before the window
/// has connected to anything of it.
class PoolEndsFirst : public QObject
{
public:
    bool held = false;
    bool ended = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!held && event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
            held = true;
            ended = QThreadPool::globalInstance()->waitForDone(60000);
        }
        return QObject::eventFilter(watched, event);
    }
};

struct OnDisk
{
    std::vector<double> times;
    std::size_t pending = 0;
};

OnDisk readBack(const fs::path& path)
{
    storage::VolArchive archive(path.string());
    archive.open(storage::READ_ONLY);
    OnDisk found;
    for (std::uint64_t i = 0; i < archive.frameCount(); ++i)
        found.times.push_back(archive.indexToFrame(i).count());
    found.pending = archive.pendingFrames(-1, -1).size();
    archive.close(false);
    return found;
}

/// The acquisitions of the program, written once.
struct Fixtures
{
    zv::test::TemporaryDir dir;
    fs::path ri;          // 8 x 8 x 4 RI volumes at 0, 2, 4, 6 and 8 s
    fs::path twoChannels; // the same with FITC (GFP) and DAPI images at every time
    fs::path pending;     // 3 frames of holograms only
    fs::path readOnly;    // ri as a plain zip, which storage opens read-only
    fs::path xvol;        // one location, one reconstructed frame
    fs::path twoPlaces;   // two locations, one reconstructed frame each
    fs::path stainsLine2; // "<!DOCTYPE Stains>" on the second line
    fs::path stainsLine3; // ... on the third
};

/// The interface at rest with nothing left to save or show of an earlier run: the time line asks
/// for the frame on view at once when it has holograms only, and that run saves the file.
bool viewRunOver(ZVSystem& system, SarnikMainWindow& window, storage::VolFileManager& files)
{
    return system.acquisitionApi().idleState()->active() && !files.unsaved()
           && !window.userFeedback().progressDialog(ZVProgressDialog::PendingFrames)
           && !window.userFeedback().progressDialog(ZVProgressDialog::Saving);
}

class SarnikMainWindowFilesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        system = test::startSharedSystem(HARDWARE_OPTIONS);
        if (!system)
            return;
        // The pending frames keep their holograms, on disk and after a reconstruction.
        holograms = new zv::test::HologramSaving(true);
        files = new Fixtures;
        Fixtures& f = *files;
        f.ri = f.dir.path() / "ri.vol";
        writeVolumes(f.ri, false);
        f.twoChannels = f.dir.path() / "two-channels.vol";
        writeVolumes(f.twoChannels, true);
        f.pending = f.dir.path() / "pending.vol";
        zv::test::offline::writeVolAcquisition(f.pending, zv::test::offline::ZVK1, 3);
        f.readOnly = f.dir.path() / "read-only.vol";
        const std::map<std::string, std::string> entries = zv::test::libzipContents(f.ri);
        zv::test::writePythonZip(f.readOnly, {entries.begin(), entries.end()});
        f.xvol = f.dir.path() / "run.xvol";
        const Location place = zv::test::offline::locationAt(1, 2, 0);
        zv::test::offline::writeXvolAcquisition(f.xvol, {place}, {zv::test::offline::areaOver(1, 0, 1, 7, 1)},
                                                {{place, 0, true, true}});
        f.twoPlaces = f.dir.path() / "two-places.xvol";
        const Location second = zv::test::offline::locationAt(1, 2, 1);
        zv::test::offline::writeXvolAcquisition(f.twoPlaces, {place, second},
                                                {zv::test::offline::areaOver(1, 0, 1, 7, 1)},
                                                {{place, 0, true, true}, {second, 0, true, true}});
        f.stainsLine2 = f.dir.path() / "second.xml";
        std::ofstream(f.stainsLine2) << "<?xml version=\"1.0\"?>\n<!DOCTYPE Stains>\n<stains version=\"1\"/>\n";
        f.stainsLine3 = f.dir.path() / "third.xml";
        std::ofstream(f.stainsLine3) << "<?xml version=\"1.0\"?>\n<!-- stains -->\n<!DOCTYPE Stains>\n"
                                        "<stains version=\"1\"/>\n";
    }
    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
        delete holograms;
        holograms = nullptr;
        test::stopSharedSystem(system);
    }

    SarnikMainWindowFilesTest() { test::useApplicationLook(); }
    ~SarnikMainWindowFilesTest() override
    {
        if (system) {
            system->listenToFrameAccessorAvailability({});
            system->changeOpenVolFileRequestHandle({});
            // The next case starts on the RI colour map, whatever mode this one left.
            system->postprocessing().stainsManager().setMode(NewStainsManager::Mode::RI);
        }
        window.reset();
        if (system && coordinator().mode() != Mode::NO_FILE)
            coordinator().close(true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void SetUp() override
    {
        ASSERT_NE(system, nullptr);
        ASSERT_NE(files, nullptr);
        ASSERT_TRUE(fs::exists(files->pending));
    }

    static storage::OpenedFilesCoordinator& coordinator() { return system->openedFilesCoordinator(); }
    static storage::VolFileManager& manager() { return coordinator().mainVolFile(); }

    /// The window as the executable builds it: the system hands it each frame accessor, and
    /// the file-opening road ends in its loadVB.
    SarnikMainWindow& makeWindow()
    {
        {
            QSettings stored;
            stored.setValue("Version", "1.0");
            stored.setValue("MainWindow/FirstInstall", false);
            stored.setValue("MainWindow/Size", QSize(1280, 720));
            stored.setValue("MainWindow/Position", QPoint(0, 0));
            stored.setValue("MainWindow/HelpDisplay", false);
        }
        window = std::make_unique<SarnikMainWindow>(system->morvaneInfo(), coordinator(), system->exportCore(),
                                                    system->acquisitionApi(), system->storageImageDispatcher(),
                                                    system->postprocessing(), false);
        SarnikMainWindow* built = window.get();
        system->listenToFrameAccessorAvailability(
            [built](std::shared_ptr<storage::FrameAccessor> accessor) { built->setFrameAccessor(accessor); });
        system->changeOpenVolFileRequestHandle([built](const QString& path, std::int64_t ms) {
            built->loadVB(pathFromQString(path), static_cast<qlonglong>(ms));
        });
        return *built;
    }

    /// A file of its own for a test that changes it.
    fs::path copyOf(const fs::path& source, const std::string& name)
    {
        const fs::path target = scratch.path() / name;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }

    /// Loads through loadVB and waits until the window shows the file's frames.
    ::testing::AssertionResult open(const fs::path& path, qlonglong ms = -1)
    {
        QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
        window->loadVB(path.string(), ms);
        if (!test::waitFor([&] { return loaded.count() > 0 && window->hasFrameAccessor(); }, 60s))
            return ::testing::AssertionFailure() << path << " did not open";
        return ::testing::AssertionSuccess();
    }

    /// Opens a file with pending frames through loadVB, answers No to its question, and waits
    /// until the time line's own run of the frame on view has ended and been saved.
    ::testing::AssertionResult openPendingAndSettle(const fs::path& path)
    {
        if (!test::settledIdle(*system))
            return ::testing::AssertionFailure() << "the microscope did not come to rest";
        zv::test::ModalDriver driver;
        driver.answerBox(PENDING_QUESTION, clicking("No"));
        if (!open(path))
            return ::testing::AssertionFailure() << path << " did not open";
        if (!driver.waitUntilDone())
            return ::testing::AssertionFailure() << "the pending-frames question was not answered";
        if (!test::waitFor([&] { return viewRunOver(*system, *window, manager()); }, 120s))
            return ::testing::AssertionFailure() << "the run of the frame on view did not end";
        if (!test::settledIdle(*system))
            return ::testing::AssertionFailure() << "the interface did not come to rest";
        return ::testing::AssertionSuccess();
    }

    /// Drops are taken while the window's controls are enabled: with the microscope at rest.
    ::testing::AssertionResult allowDrops()
    {
        if (!test::settledIdle(*system))
            return ::testing::AssertionFailure() << "the microscope did not come to rest";
        QMetaObject::invokeMethod(window.get(), "onAcquiringPossible", Q_ARG(bool, true));
        if (!window->isAcquisitionEnabledFlag())
            return ::testing::AssertionFailure() << "the controls stay disabled";
        return ::testing::AssertionSuccess();
    }

    /// A drag that enters the window, then its drop, as Qt delivers them.
    void drop(const fs::path& path)
    {
        if (!window->isVisible()) {
            ASSERT_TRUE(test::showAndExpose(*window));
        }
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        ASSERT_TRUE(enter.isAccepted()) << "the window refused the drag";
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &dropped);
    }

    QAction* action(const QString& text)
    {
        for (QAction* candidate : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
            if (candidate->text() == text)
                return candidate;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }

    static inline ZVSystem* system = nullptr;
    static inline Fixtures* files = nullptr;
    static inline zv::test::HologramSaving* holograms = nullptr;
    zv::test::IsolatedSettings isolated;
    zv::test::TemporaryDir scratch;
    std::unique_ptr<SarnikMainWindow> window;
};

// --- Opening -------------------------------------------------------------------------------

std::set<QProgressDialog*> progressDialogs()
{
    std::set<QProgressDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget))
            found.insert(dialog);
    return found;
}

TEST_F(SarnikMainWindowFilesTest, DroppedVolumeFilesOfAnyCaseGoToTheOpeningAndAnXvolLoads)
{
    makeWindow();
    ASSERT_TRUE(allowDrops());
    {
        // The storage layer takes extensions as they are written: the request reaches it.
        const fs::path upper = copyOf(files->ri, "UPPER.VOL");
        zv::test::LogCapture log;
        const std::set<QProgressDialog*> before = progressDialogs();
        drop(upper);
        std::vector<QPointer<QProgressDialog>> opening;
        for (QProgressDialog* dialog : progressDialogs())
            if (!before.count(dialog))
                opening.emplace_back(dialog);
        ASSERT_EQ(opening.size(), 1u);
        EXPECT_TRUE(test::waitFor([&] { return log.contains("Unsupported file extension .VOL"); }));
        // The refusal ends the opening's dialog as a load's end would.
        EXPECT_TRUE(test::waitFor([&] { return opening[0].isNull(); }));
    }
    QSignalSpy xvol(&coordinator(), &storage::OpenedFilesCoordinator::xvolLoaded);
    drop(files->xvol);
    EXPECT_TRUE(test::waitFor([&] { return xvol.count() == 1; }, 60s));
    // Its one location's .vol is what the window then shows.
    EXPECT_TRUE(test::waitFor([&] { return coordinator().mode() == Mode::VOL && window->hasFrameAccessor(); }, 60s));
}

TEST_F(SarnikMainWindowFilesTest, AnXvolOpensTheLocationTheUserPicksAndIsNotKeptOpen)
{
    makeWindow();
    const fs::path folder = files->twoPlaces.parent_path() / "two-places_vol_files";
    {
        SCOPED_TRACE("two locations: the user picks the second");
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer second = clicking("OK");
        second.inspect = [](QWidget* widget) {
            auto* dialog = qobject_cast<QInputDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            ASSERT_EQ(dialog->comboBoxItems().size(), 2);
            EXPECT_EQ(dialog->comboBoxItems()[0].toStdString(), "wellB3_loc01 (1 frame(s))");
            dialog->setTextValue(dialog->comboBoxItems()[1]);
        };
        driver.answerNext(second);
        QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
        window->loadVB(files->twoPlaces.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(driver.records()[0].windowTitle, "Open a location");
        ASSERT_TRUE(test::waitFor([&] { return loaded.count() > 0 && window->hasFrameAccessor(); }, 60s));
        EXPECT_EQ(coordinator().mode(), Mode::VOL);
        EXPECT_EQ(fs::path(manager().filename().string()), folder / "wellB3_loc02.vol");
        EXPECT_TRUE(window->menuBarWidget()->title().contains("wellB3_loc02.vol"))
            << window->menuBarWidget()->title().toStdString();
    }
    {
        SCOPED_TRACE("the choice cancelled: nothing stays open");
        zv::test::ModalDriver driver;
        driver.answerNext(clicking("Cancel"));
        window->loadVB(files->twoPlaces.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_TRUE(test::waitFor([&] { return coordinator().mode() == Mode::NO_FILE; }, 60s));
    }
}

TEST_F(SarnikMainWindowFilesTest, ALoadThatEndsAfterTheWindowIsGoneOnlyTakesItsDialogAway)
{
    makeWindow();
    const std::set<QProgressDialog*> before = progressDialogs();
    // Runs on the loading thread, ahead of the window's own handler, which is queued to the GUI
    // thread.
    std::promise<void> ended;
    const QMetaObject::Connection watch =
        QObject::connect(&coordinator(), &storage::OpenedFilesCoordinator::xvolLoaded, [&ended] { ended.set_value(); });
    window->loadVB(files->xvol.string(), -1);
    std::vector<QPointer<QProgressDialog>> opening;
    for (QProgressDialog* dialog : progressDialogs())
        if (!before.count(dialog))
            opening.emplace_back(dialog);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_TRUE(opening[0]->labelText().contains("run.xvol"));
    // No event is taken until the window is gone: the end of the load reaches its dialog after it.
    ASSERT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    QObject::disconnect(watch);
    window.reset();
    EXPECT_TRUE(test::waitFor([&] { return opening[0].isNull(); }));
    EXPECT_EQ(coordinator().mode(), Mode::XVOL_READING);
}

struct DropCase
{
    const char* name;
    bool riOpen;
    std::string file; // a fixture's member name
    QString text;
    QString informative; // %1: the dropped path
};

class DropBoxTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(DropBoxTest, FilesThatCannotBeOpenedGiveTheirBox)
{
    const DropCase& c = GetParam();
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(allowDrops());
    if (c.riOpen) {
        ASSERT_TRUE(open(files->ri));
        ASSERT_TRUE(built.loadStains()->isEnabled());
    }
    fs::path path;
    if (c.file == "vo1")
        path = copyOf(files->ri, "copy.vo1");
    else if (c.file == "line3")
        path = files->stainsLine3;
    else
        path = files->stainsLine2;
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    drop(path);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    const zv::test::ModalRecord& box = driver.records()[0];
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.informativeText, c.informative.arg(QString::fromStdString(path.string())));
    EXPECT_EQ(box.icon, static_cast<int>(QMessageBox::Warning));
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_TRUE(box.windowFlags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(box.windowFlags.testFlag(Qt::WindowStaysOnTopHint));
    // The open file stays as it was.
    EXPECT_EQ(coordinator().mode(), c.riOpen ? Mode::VOL : Mode::NO_FILE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropBoxTest,
    ::testing::Values(DropCase{"vo1", false, "vo1", "Loading error", "Sarnik is not able to open the file:\n %1 "},
                      DropCase{"stainsOnLineThree", true, "line3", "Stain file loading error",
                               "Sarnik is not able to interpret the stain file:\n %1 "},
                      DropCase{"stainsWithoutVolume", false, "line2", "Stain file loading error",
                               "Please open a volume file which contains RI information and try again."}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowFilesTest, AStainsFileWithItsTypeOnTheSecondLineIsLoaded)
{
    makeWindow();
    ASSERT_TRUE(allowDrops());
    ASSERT_TRUE(open(files->ri));
    QSignalSpy loaded(&system->postprocessing().stainsManager(), &NewStainsManager::stainsFileLoaded);
    drop(files->stainsLine2);
    EXPECT_TRUE(test::waitFor([&] { return loaded.count() == 1; }));
    EXPECT_EQ(system->postprocessing().stainsManager().mode(), NewStainsManager::Mode::ThreeD);
    // The next tests see the stains manager as a fresh file leaves it.
    system->postprocessing().stainsManager().setMode(NewStainsManager::Mode::RI);
}

TEST_F(SarnikMainWindowFilesTest, TheOpenDialogShowsItsFiltersAndStoresTheChosenFolder)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    QStringList filters;
    QString caption;
    zv::test::ModalAnswer answer = choosing(files->ri);
    answer.inspect = [&](QWidget* dialog) {
        filters = static_cast<QFileDialog*>(dialog)->nameFilters();
        caption = dialog->windowTitle();
    };
    zv::test::ModalDriver driver;
    driver.answerNext(answer);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    QAction* load = action("Load");
    ASSERT_NE(load, nullptr);
    load->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(filters, (QStringList{"Image file (*.vof *.vol *.vo1 *.vo1x *.xvol)", "All files (*.*)"}));
    EXPECT_EQ(caption, QStringLiteral("Open Data"));
    ASSERT_TRUE(test::waitFor([&] { return loaded.count() == 1 && built.hasFrameAccessor(); }, 60s));
    EXPECT_EQ(loaded.at(0).at(0).value<boost::filesystem::path>().string(), files->ri.string());
    QSettings stored;
    EXPECT_EQ(fs::path(stored.value("Paths/loadVB").toString().toStdString()), files->ri.parent_path());
}

TEST_F(SarnikMainWindowFilesTest, AMissingFileIsLoggedAndTheOpenFileStays)
{
    makeWindow();
    ASSERT_TRUE(open(files->ri));
    zv::test::LogCapture log;
    window->loadVB((scratch.path() / "gone.vol").string(), -1);
    EXPECT_TRUE(log.contains("Coult not load non existing vol file: " + (scratch.path() / "gone.vol").string(),
                             spdlog::level::warn));
    EXPECT_EQ(coordinator().mode(), Mode::VOL);
    EXPECT_EQ(manager().filename().string(), files->ri.string());
    EXPECT_TRUE(window->hasFrameAccessor());
}

struct RefusalRoad
{
    const char* name;
    bool throughTheSystem; // the command line's and the TCP link's road
};

class RefusalTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<RefusalRoad>
{
};

TEST_P(RefusalTest, NoFileIsOpenedWhileAnAcquisitionIsWritten)
{
    makeWindow();
    const AcquisitionSettings settings = [&] {
        AcquisitionSettings written = zv::test::threeLocations();
        written.savePath().setValue((scratch.path() / "running.xvol").string());
        return written;
    }();
    ASSERT_TRUE(coordinator().create(system->morvane().description(), SetupMetadata(settings, "Set-up"),
                                     zv::test::xvolAlgorithm(), HardwareAutofocusSettings()));
    ASSERT_EQ(coordinator().mode(), Mode::XVOL_WRITING);
    zv::test::LogCapture log;
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    if (GetParam().throughTheSystem)
        system->loadFileOnOpening(files->ri.string());
    else
        window->loadVB(files->ri.string(), 2000);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, QStringLiteral("An acquisition is running"));
    EXPECT_TRUE(log.contains("an acquisition is running", spdlog::level::warn));
    EXPECT_EQ(coordinator().mode(), Mode::XVOL_WRITING);
    EXPECT_EQ(coordinator().currentFile().string(), (scratch.path() / "running.xvol").string());
}

INSTANTIATE_TEST_SUITE_P(Roads, RefusalTest,
                         ::testing::Values(RefusalRoad{"window", false}, RefusalRoad{"fileOpening", true}),
                         [](const ::testing::TestParamInfo<RefusalRoad>& info) {
                             return std::string(info.param.name);
                         });

// --- Loaded and closed ---------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, ALoadedFileSetsTitleSlidersAndChannelsAndItsCloseUndoesThem)
{
    SarnikMainWindow& built = makeWindow();
    // The plain zip's frames come out unreadable here, which the window reports each time it
    // reads one of them: every such warning is answered.
    zv::test::ModalDriver corrupted;
    corrupted.onHandled([&corrupted](const zv::test::ModalRecord& record) {
        if (record.answered)
            corrupted.answerNext(clicking("OK"));
    });
    corrupted.answerNext(clicking("OK"));
    ASSERT_TRUE(open(files->readOnly));
    EXPECT_TRUE(manager().isReadOnly());
    EXPECT_EQ(built.menuBarWidget()->title(),
              QStringLiteral("(Read Only) ") + QString::fromStdString(files->readOnly.string()));
    EXPECT_TRUE(built.slices()->isEnabled());
    EXPECT_TRUE(built.loadStains()->isEnabled());

    ASSERT_TRUE(open(files->twoChannels));
    EXPECT_EQ(built.menuBarWidget()->title(), QString::fromStdString(files->twoChannels.string()));
    const std::vector<FluoChannel>& offered = built.timeLineWidget()->currentAvailableChannels();
    EXPECT_EQ(std::set<FluoChannel>(offered.begin(), offered.end()),
              (std::set<FluoChannel>{FluoChannel::GFP, FluoChannel::DAPI}));

    coordinator().close(true);
    EXPECT_TRUE(built.menuBarWidget()->title().isEmpty());
    EXPECT_FALSE(built.hasFrameAccessor());
    EXPECT_FALSE(built.loadStains()->isEnabled());
    EXPECT_FALSE(built.sliceView()->isVisible());
    for (QIStainPicker* picker : built.pickers())
        EXPECT_FALSE(picker->isEnabled());
}

TEST_F(SarnikMainWindowFilesTest, AFileOpenedAtATimeShowsThatFrame)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri, 4000));
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 4000; }));
    EXPECT_EQ(built.markers(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

// --- Frames --------------------------------------------------------------------------------

framedata::StainedRIPlane planeOf(int depth, int z)
{
    const annotations::VolumeAnnotations volume(
        annotations::VolumeAnnotations::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), depth, RIType(1.33),
        RIType(1.36), 0.0, 0.1, zv::test::frameRecordOf(zv::test::offline::locationAt(1, 2, 0), 0));
    auto data = std::make_unique<unsigned int[]>(16);
    return framedata::StainedRIPlane({4, 4}, std::move(data), annotations::PlaneAnnotations(volume, z));
}

framedata::RIVol volumeOf(int slices)
{
    return zv::test::patternedVolume(zv::test::offline::locationAt(1, 2, 0), 0, slices, 2, 1.33, 1.36);
}

TEST_F(SarnikMainWindowFilesTest, StainedPlanesAndVolumesSetTheSlicesSlider)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    // As a loaded file leaves it: the slider takes values.
    built.slices()->setDefault(true);
    built.slices()->setMinMaxValues(-47, 48);
    built.onNewStainedRIPlane(planeOf(10, 7));
    EXPECT_EQ(built.currentSliceIndex(), 3);
    EXPECT_EQ(built.slices()->value(), 3);
    EXPECT_TRUE(built.slices()->isEnabled());
    built.onNewStainedRIPlane(planeOf(1, 0));
    EXPECT_EQ(built.currentSliceIndex(), 0);
    EXPECT_EQ(built.slices()->value(), 0);
    EXPECT_FALSE(built.slices()->isEnabled());

    // 95 slices: the slider reaches from -46 to 47.
    built.onNewRIVol(volumeOf(95));
    built.slices()->setValue(-100);
    EXPECT_EQ(built.slices()->value(), -46);
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), 47);
    built.onNewRIVol(volumeOf(96));
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), 48);
}

/// Whether image holds a pixel that is not black.
bool showsSomething(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if ((pixels.pixel(x, y) & 0xffffffu) != 0u)
                return true;
    return false;
}

TEST_F(SarnikMainWindowFilesTest, TheSliceRangesFollowTheLoadedVolumeBeforeAnySliceIsAskedFor)
{
    SarnikMainWindow& built = makeWindow();
    zv::test::LogCapture log;
    // The load enables the slider with the default range; a plane of the volume sets its own.
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    ASSERT_TRUE(open(files->ri));
    ASSERT_TRUE(test::waitFor([&] { return planes.count() > 0; }, 60s));
    QCoreApplication::processEvents();
    ASSERT_TRUE(built.slices()->isEnabled());
    // The fixture's thin volumes: from 1 - depth / 2 to depth / 2, as the export wizard offers them.
    const int depth = system->postprocessing().stainsManager().numberOfSlices();
    ASSERT_GT(depth, 1);
    ASSERT_LT(depth, 48);
    built.slices()->setValue(-100);
    EXPECT_EQ(built.slices()->value(), 1 - depth / 2);
    built.slices()->setValue(100);
    EXPECT_EQ(built.slices()->value(), depth / 2);

    // The post-processing window shows the slice on view from the start.
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "openPostProcessingWidget"));
    postpro::Container* container = built.postProcessingWindow();
    ASSERT_NE(container, nullptr);
    const auto shown = [container] {
        for (const QProcessingDisplay* display : container->findChildren<QProcessingDisplay*>("displayWidget"))
            if (showsSomething(display->embedded()->composeImage()))
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitFor(shown, 60s)) << "the post-processing image stays black";
    const std::vector<zv::test::LogCapture::Line> failures = log.matching("Trying to get slice");
    EXPECT_TRUE(failures.empty()) << failures.front().text;
}

TEST(SarnikMainWindowRules, GlobalRangeZSliceAndScreenshotNames)
{
    const auto [low, high] = SarnikMainWindow::widenedRiRange(1.3350, 1.3600);
    EXPECT_NEAR(low, 1.3225, 1e-12);
    EXPECT_NEAR(high, 1.3725, 1e-12);
    EXPECT_EQ(SarnikMainWindow::widenedRiRange(1.34, 1.34), (std::pair<double, double>{1.34, 1.34}));
    EXPECT_EQ(SarnikMainWindow::widenedRiRange(1.33, 1.40), (std::pair<double, double>{1.33, 1.40}));
    // Absolute slice 50 of 96, three planes up: centre-relative slice 5 (absolute 53).
    EXPECT_EQ(SarnikMainWindow::zSliceOffset(3, 96, 50), 5);
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("shot"), QStringLiteral("shot.png"));
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("Shot.PNG"), QStringLiteral("Shot.PNG"));
    EXPECT_EQ(SarnikMainWindow::screenshotFileName("my.png.backup"), QStringLiteral("my.png.backup"));
}

/// An accessor that tells how many receivers its signals have.
class CountedAccessor : public storage::FrameAccessor
{
public:
    using FrameAccessor::FrameAccessor;
    int selectionReceivers() const { return receivers(SIGNAL(selectedFrameChanged(FrameDescription))); }
    int volumeReceivers() const { return receivers(SIGNAL(riVolChanged(zv::framedata::RIVol))); }
    int fluoReceivers() const { return receivers(SIGNAL(fluoImagesChanged(FluoImagesMap))); }
};

TEST_F(SarnikMainWindowFilesTest, TheSameAccessorTwiceDeliversEachSignalOnce)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    auto accessor = std::make_shared<CountedAccessor>(&manager(), std::chrono::duration<double>(2.0), false, false);
    built.setFrameAccessor(accessor);
    built.setFrameAccessor(accessor);
    EXPECT_EQ(accessor->selectionReceivers(), 1);
    EXPECT_EQ(accessor->volumeReceivers(), 1);
    EXPECT_EQ(accessor->fluoReceivers(), 1);
    // Handing over another one leaves the first without the window.
    auto other = std::make_shared<CountedAccessor>(&manager(), std::chrono::duration<double>(4.0), false, false);
    built.setFrameAccessor(other);
    EXPECT_EQ(accessor->selectionReceivers(), 0);
    EXPECT_EQ(other->selectionReceivers(), 1);
    // The window follows the accessor it holds.
    built.requestFrame(6000);
    EXPECT_EQ(other->time().count(), 6.0);
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
}

TEST_F(SarnikMainWindowFilesTest, ATimeOfNoFrameIsLoggedAndTheViewStays)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    built.requestFrame(4000);
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 4000; }));
    zv::test::LogCapture log;
    built.requestFrame(4001);
    EXPECT_TRUE(log.contains("No frame at 4001 ms", spdlog::level::warn));
    QMetaObject::invokeMethod(&built, "onFrameReconstructionRequest", Q_ARG(std::int64_t, 123));
    EXPECT_TRUE(log.contains("No frame at 123 ms", spdlog::level::warn));
    QCoreApplication::processEvents();
    EXPECT_EQ(built.timeLineWidget()->currentCursorMs(), 4000);
    EXPECT_EQ(system->mainFrameAccessor()->time().count(), 4.0);
    // Still following: the next real time is shown.
    built.requestFrame(8000);
    EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 8000; }));
}

TEST_F(SarnikMainWindowFilesTest, TheSameColourMapTwiceIsPassedOnOnce)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(open(files->ri));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::GRAYSCALE);
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "setColorMap", Q_ARG(const zv::ColorMap*, &ColorMap::BLACK_BODY)));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::BLACK_BODY);
    // The stains manager repaints for a new map; told the same map again it stays where it
    // was put meanwhile.
    system->postprocessing().stainsManager().setColorMap(&ColorMap::GRAYSCALE);
    ASSERT_TRUE(QMetaObject::invokeMethod(&built, "setColorMap", Q_ARG(const zv::ColorMap*, &ColorMap::BLACK_BODY)));
    EXPECT_EQ(built.currentColorMap(), &ColorMap::BLACK_BODY);
}

// --- Pending frames ------------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, OpeningAFileWithPendingFramesAsksAndNoSavesNothing)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "asked.vol");
    QImage question;
    bool viewRunEnded = false;
    std::string afterViewRun;
    zv::test::ModalAnswer no = clicking("No");
    no.inspect = [&](QWidget* dialog) {
        question = dialog->grab().toImage();
        // The frame on view was asked for before the question: its run ends and saves first, so
        // that what the No leaves is told apart from it.
        viewRunEnded = test::waitFor([&] { return viewRunOver(*system, built, manager()); }, 120s);
        afterViewRun = bytesOf(path);
    };
    zv::test::ModalDriver driver(120s);
    driver.answerBox(PENDING_QUESTION, no);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    ASSERT_TRUE(test::settledIdle(*system));
    built.loadVB(path.string(), -1);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, QStringLiteral("Process pending frames"));
    EXPECT_EQ(driver.records()[0].informativeText,
              QStringLiteral("3 frames are not processed yet.\nDo you want to process them now?"));
    EXPECT_EQ(driver.records()[0].buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(driver.records()[0].defaultButton, QStringLiteral("Yes"));
    EXPECT_TRUE(zv::test::matchesScreenshot(question, test::screen("main-window-pending-question.png")));
    ASSERT_TRUE(viewRunEnded);
    EXPECT_EQ(loaded.count(), 1);
    // Only the frame on view was reconstructed; the No added nothing to it.
    EXPECT_TRUE(test::settledIdle(*system));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 2u);
    EXPECT_FALSE(manager().unsaved());
    coordinator().close(true);
    // Compared as a whole: a diff of two archives' bytes would take more memory than the machine has.
    EXPECT_TRUE(bytesOf(path) == afterViewRun) << "the No changed the file";
    EXPECT_EQ(readBack(path).pending, 2u);
}

TEST_F(SarnikMainWindowFilesTest, OpeningAnotherFileWhileTheFrameOnViewIsReconstructedWaitsForThatRun)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "left.vol");
    const fs::path next = copyOf(files->ri, "next.vol");
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::settledIdle(*system));
    {
        zv::test::ModalDriver driver;
        driver.answerBox(PENDING_QUESTION, clicking("No"));
        QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
        built.loadVB(path.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(loaded.count(), 1);
    }
    // The time line's run of the frame on view started with the load and may still run: the
    // new load closes the file under it.
    ASSERT_TRUE(open(next));
    EXPECT_TRUE(watcher.future().isFinished());
    EXPECT_EQ(coordinator().currentFile(), next.string());
    EXPECT_TRUE(test::settledIdle(*system));
    coordinator().close(true);
    EXPECT_TRUE(zv::test::readersAccept(path));
    const OnDisk stored = readBack(path);
    EXPECT_EQ(stored.times.size(), 3u);
    EXPECT_TRUE(zv::test::readersAccept(next));
}

TEST_F(SarnikMainWindowFilesTest, YesReconstructsEveryPendingFrameSavesAndCompletesOnce)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "reconstructed.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    EXPECT_TRUE(built.processPending()->isEnabled());
    int completions = 0;
    zv::test::ModalDriver driver;
    driver.answerBox(PENDING_QUESTION, clicking("Yes"));
    built.process_pending_frames(
        true, [&completions] { ++completions; }, -1, -1, false);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 240s));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 0u);
    EXPECT_FALSE(manager().unsaved());
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    // Nothing further arrives for this run.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    coordinator().close(true);
    const OnDisk stored = readBack(path);
    EXPECT_EQ(stored.pending, 0u);
    EXPECT_EQ(stored.times.size(), 3u);
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(SarnikMainWindowFilesTest, CancelShowsCancellingThenSavesAndCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "cancelled.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    const std::size_t left = manager().archive()->pendingFrames(-1, -1).size();
    ASSERT_EQ(left, 2u);
    int completions = 0;
    QSignalSpy aborts(&built, &SarnikMainWindow::abort);
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, true);
    ZVProgressDialog* running = built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->labelText(), QStringLiteral("Acquisition Finished. Process 2 pending frames"));
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::waitFor([&] { return watcher.isRunning() || completions > 0; }, 60s));
    built.progressAbort(ZVProgressDialog::PendingFrames);
    EXPECT_EQ(aborts.count(), 1);
    if (completions == 0) {
        ZVProgressDialog* cancelling = built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames);
        ASSERT_NE(cancelling, nullptr);
        EXPECT_EQ(cancelling->labelText(), QStringLiteral("Cancelling..."));
    }
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 240s));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    EXPECT_FALSE(manager().unsaved());
    // The calibration's cancel is told apart.
    QSignalSpy calibration(&built, &SarnikMainWindow::calibrationAbort);
    built.progressAbort(ZVProgressDialog::Calibration);
    EXPECT_EQ(calibration.count(), 1);
    EXPECT_EQ(aborts.count(), 1);
}

TEST_F(SarnikMainWindowFilesTest, ARunCancelledByACloseNeitherSavesNorCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "closed-under.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    int completions = 0;
    zv::test::LogCapture log;
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, false);
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::waitFor([&] { return watcher.isRunning() || completions > 0; }, 60s));
    ASSERT_EQ(completions, 0) << "the run ended before the close";
    // The close cancels the run; what was to follow it belonged to the file that went.
    coordinator().close(true);
    ASSERT_TRUE(test::waitFor(
        [&] { return watcher.isFinished() && !built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames); },
        120s));
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(log.contains("The reconstructed frames were not saved"));
    EXPECT_TRUE(log.contains("was closed during its pending frames' run: nothing is saved", spdlog::level::info));
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::Saving));
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(SarnikMainWindowFilesTest, ThePendingFramesQuestionComesOnceTheLoadedSignalHasReachedEveryReceiver)
{
    makeWindow();
    ASSERT_TRUE(test::settledIdle(*system));
    const fs::path path = copyOf(files->pending, "asked-after.vol");
    // A receiver of the loaded signal after the window's own: the question's modal loop must not
    // run while the signal is still on its way.
    QObject later;
    bool signalOver = false;
    std::optional<bool> overWhenAsked;
    QObject::connect(&manager(), &storage::VolFileManager::archiveLoaded, &later, [&signalOver] { signalOver = true; });
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer no = clicking("No");
    no.inspect = [&](QWidget*) { overWhenAsked = signalOver; };
    driver.answerBox(PENDING_QUESTION, no);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(driver.waitUntilDone()) << [&driver] {
        std::string seen;
        for (const zv::test::ModalRecord& record : driver.records())
            seen += record.className.toStdString() + " \"" + record.text.toStdString()
                    + "\": " + record.problem.toStdString() + "\n";
        return seen;
    }();
    ASSERT_TRUE(overWhenAsked.has_value());
    EXPECT_TRUE(*overWhenAsked);
    ASSERT_TRUE(test::waitFor([&] { return viewRunOver(*system, *window, manager()); }, 120s));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 2u);
}

TEST_F(SarnikMainWindowFilesTest, WithoutADeviceTheRunEndsAndCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "no-device.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    gpu::HostPlatform none;
    none.devices.clear();
    gpu::ScopedHostPlatform noDevice(none);
    ASSERT_TRUE(test::settledIdle(*system));
    int completions = 0;
    // Whatever the interface reports of the failed start is answered.
    zv::test::ModalDriver driver(5s);
    driver.answerNext(clicking("OK"));
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, false);
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 120s));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    driver.waitUntilDone();
}

// --- Saving and exporting ------------------------------------------------------------------

struct RangeCase
{
    const char* name;
    std::int64_t markerA;
    std::int64_t markerB;
    std::vector<double> times;
};

class SaveRangeTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(SaveRangeTest, SaveFourDWritesTheMarkedFramesAndOpensTheCopy)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source));
    QMetaObject::invokeMethod(&built, "setMarkerAFromTimePanel", Q_ARG(std::int64_t, GetParam().markerA));
    QMetaObject::invokeMethod(&built, "setMarkerBFromTimePanel", Q_ARG(std::int64_t, GetParam().markerB));
    const fs::path target = scratch.path() / "range.vol";
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(target));
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    QAction* save4D = action("Save4D");
    ASSERT_NE(save4D, nullptr);
    ASSERT_TRUE(save4D->isEnabled());
    save4D->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor(
        [&] {
            return loaded.count() > 0
                   && loaded.last().at(0).value<boost::filesystem::path>().string() == target.string();
        },
        120s));
    ASSERT_TRUE(test::waitFor([&] { return built.hasFrameAccessor(); }));
    EXPECT_EQ(coordinator().currentFile().string(), target.string());
    QSettings stored;
    EXPECT_EQ(fs::path(stored.value("Paths/saveVB4D").toString().toStdString()), scratch.path());
    coordinator().close(true);
    EXPECT_EQ(readBack(target).times, GetParam().times);
    EXPECT_TRUE(zv::test::readersAccept(target));
    EXPECT_EQ(readBack(source).times.size(), static_cast<std::size_t>(TIME_POINTS));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveRangeTest,
                         ::testing::Values(RangeCase{"marked", 2000, 6000, {2.0, 4.0, 6.0}},
                                           RangeCase{"fromZero", 0, 4000, {0.0, 2.0, 4.0}},
                                           RangeCase{"reversed", 6000, 2000, {0.0, 2.0, 4.0, 6.0, 8.0}},
                                           RangeCase{"reset", 0, 0, {0.0, 2.0, 4.0, 6.0, 8.0}}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowFilesTest, SaveThreeDWritesTheFrameOnView)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source, 6000));
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
    const fs::path target = scratch.path() / "frame.vol";
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(target));
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    // The export ends before the window listens to it, as on a busy machine: it reopens the file all the same.
    PoolEndsFirst order;
    built.installEventFilter(&order);
    action("Save3D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor([&] { return order.held; }));
    built.removeEventFilter(&order);
    EXPECT_TRUE(order.ended);
    ASSERT_TRUE(test::waitFor(
        [&] {
            return loaded.count() > 0
                   && loaded.last().at(0).value<boost::filesystem::path>().string() == target.string();
        },
        120s));
    coordinator().close(true);
    EXPECT_EQ(readBack(target).times, std::vector<double>{6.0});
}

TEST_F(SarnikMainWindowFilesTest, ExportingOntoTheOpenFileIsRefused)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    const std::string before = bytesOf(source);
    ASSERT_TRUE(open(source));
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(source));
    driver.answerNext(clicking("Yes")); // the file dialog's own question: replace it?
    driver.answerNext(clicking("OK"));
    action("Save4D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 3u);
    EXPECT_EQ(driver.records()[2].text, QStringLiteral("Error"));
    EXPECT_EQ(driver.records()[2].informativeText,
              QStringLiteral("You can't export to the file %1, because it's the file that's currently opened.")
                  .arg(QString::fromStdString(source.string())));
    EXPECT_EQ(coordinator().currentFile().string(), source.string());
    EXPECT_TRUE(built.hasFrameAccessor());
    coordinator().close(true);
    EXPECT_TRUE(bytesOf(source) == before) << "the refused export changed the open file";
}

TEST_F(SarnikMainWindowFilesTest, AFailedExportShowsItsErrorAndReopensNothing)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source));
    // The source is cut short on disk while the dialog is up: the copy cannot read its frames.
    const fs::path target = scratch.path() / "copy.vol";
    zv::test::ModalAnswer chosen = choosing(target);
    chosen.inspect = [&source](QWidget*) { fs::resize_file(source, 100); };
    zv::test::ModalDriver driver;
    driver.answerNext(chosen);
    // The error is up while the run ends and the window lets the process go, as when the user
    // reads it: the window is left sound once it is answered.
    zv::test::ModalAnswer read = clicking("OK");
    bool poolEnded = false;
    read.inspect = [&poolEnded](QWidget*) { poolEnded = QThreadPool::globalInstance()->waitForDone(60000); };
    driver.answerNext(read);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    action("Save4D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    const auto exportError = [&] {
        for (const zv::test::ModalRecord& record : driver.records())
            if (record.text == QStringLiteral("Export error"))
                return true;
        return false;
    };
    EXPECT_TRUE(exportError());
    EXPECT_TRUE(poolEnded);
    ASSERT_TRUE(test::waitFor([&] { return built.findChildren<QProgressDialog*>().isEmpty(); }, 60s));
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(coordinator().currentFile().string(), source.string());
}

TEST_F(SarnikMainWindowFilesTest, AScreenshotGetsItsSuffixAndRecordingTwiceStartsAndStops)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(open(files->ri));
    ASSERT_TRUE(test::waitFor([&] { return built.sliceView()->isVisible(); }, 60s));
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(scratch.path() / "shot"));
    action("Save Screenshot")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_FALSE(QImage(QString::fromStdString((scratch.path() / "shot.png").string())).isNull());

    QSignalSpy movie(&built, &SarnikMainWindow::saveMovie3D);
    driver.answerNext(choosing(scratch.path() / "movie"));
    action("Record Movie")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    action("Record Movie")->trigger();
    ASSERT_EQ(movie.count(), 2);
    EXPECT_TRUE(movie.at(0).at(0).toBool());
    EXPECT_EQ(movie.at(0).at(1).toString(), QString::fromStdString((scratch.path() / "movie.avi").string()));
    EXPECT_FALSE(movie.at(1).at(0).toBool());
    EXPECT_TRUE(movie.at(1).at(1).toString().isEmpty());
}

// --- Pictures ------------------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, PictureOfTheTwoChannelFileAtFrameThree)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    double shown = -1.0;
    QObject receiver;
    QObject::connect(
        &system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane, &receiver,
        [&shown](const framedata::StainedRIPlane& plane) { shown = plane.annotations().timepoint().value().count(); });
    ASSERT_TRUE(open(files->twoChannels, 6000));
    ASSERT_TRUE(test::waitFor([&] { return shown == 6.0 && built.sliceView()->isVisible(); }, 60s));
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
    // The RI colour map on the middle plane, whichever mode and plane the cases before left, and
    // the planes that this asks for drawn before the picture.
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    system->postprocessing().stainsManager().setMode(NewStainsManager::Mode::RI);
    system->postprocessing().stainsManager().setZSlice(0);
    for (qsizetype seen = -1; seen != planes.count();) {
        seen = planes.count();
        QDeadlineTimer quiet(500ms);
        while (!quiet.hasExpired() && planes.count() == seen)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(shown, 6.0);
    // The title names the file alone: its folder changes from run to run.
    built.menuBarWidget()->setTitle(QStringLiteral("two-channels.vol"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(zv::test::matchesScreenshot(built.grab().toImage(), test::screen("main-window-two-channels.png")));
}

} // namespace
} // namespace zv::sarnikui
