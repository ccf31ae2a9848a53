#pragma once

// The fixture of the main window's file programs: one system of the acquisition application's
// emulated model for the program, the small acquisitions it opens written once, and the window
// as the executable builds it.

#include "SarnikuiTestSupport.h"
#include "system/EmulatedSystem.h"
#include "window/WindowTestFiles.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/QTimePanel.h>
#include <sarnikui/widgets/QVTKImageWidget.h>
#include <sarnikui/widgets/vtk/QVTKHostWidget.h>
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

#include <vtkAbstractVolumeMapper.h>
#include <vtkCamera.h>
#include <vtkCubeAxesActor.h>
#include <vtkImageData.h>
#include <vtkPropCollection.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkTextActor.h>
#include <vtkVolume.h>

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <optional>
#include <set>

#include <filesystem>
#include <fstream>

namespace zv::sarnikui::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = storage::OpenedFilesCoordinator::Mode;

inline const QStringList HARDWARE_OPTIONS{"--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"};

inline zv::test::ModalAnswer clicking(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

/// The window's pending-frames question. It is answered by its text, and no other dialog with
/// it: the time line's run of the frame on view shows its modal progress dialog at about the same
/// time, before the question or above it.
inline const QString PENDING_QUESTION = QStringLiteral("Process pending frames");

inline zv::test::ModalAnswer choosing(const fs::path& path)
{
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString(path.string());
    return answer;
}

inline std::string bytesOf(const fs::path& path)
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

inline OnDisk readBack(const fs::path& path)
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

/// The extents (x, y, z) of the volume in the scene the 3D view shows; {1, 1, 1} is the empty one.
inline std::array<int, 3> shownExtents(SarnikMainWindow& window)
{
    vtkRenderer* scene =
        window.vtkView()->findChild<QVTKHostWidget*>()->renderWindow()->GetRenderers()->GetFirstRenderer();
    vtkPropCollection* props = scene->GetViewProps();
    props->InitTraversal();
    while (vtkProp* prop = props->GetNextProp()) {
        if (auto* volume = vtkVolume::SafeDownCast(prop)) {
            auto* image = vtkImageData::SafeDownCast(volume->GetMapper()->GetDataSetInput());
            if (image == nullptr)
                return {};
            int dims[3];
            image->GetDimensions(dims);
            return {dims[0], dims[1], dims[2]};
        }
    }
    return {};
}

/// Whether the scene the 3D view shows draws its axes' titles and labels.
inline bool axisTextsShown(SarnikMainWindow& window)
{
    vtkRenderer* scene =
        window.vtkView()->findChild<QVTKHostWidget*>()->renderWindow()->GetRenderers()->GetFirstRenderer();
    vtkPropCollection* props = scene->GetViewProps();
    props->InitTraversal();
    while (vtkProp* prop = props->GetNextProp())
        if (vtkCubeAxesActor::SafeDownCast(prop) != nullptr)
            return prop->GetVisibility() != 0;
    return false;
}

/// Where the camera of the scene the 3D view shows stands, looks at and how wide it sees (its
/// position, focal point, then view angle).
inline std::array<double, 7> cameraOf(SarnikMainWindow& window)
{
    vtkCamera* camera = window.vtkView()
                            ->findChild<QVTKHostWidget*>()
                            ->renderWindow()
                            ->GetRenderers()
                            ->GetFirstRenderer()
                            ->GetActiveCamera();
    std::array<double, 7> state{};
    camera->GetPosition(state.data());
    camera->GetFocalPoint(state.data() + 3);
    state[6] = camera->GetViewAngle();
    return state;
}

/// The bounds of what the scene the 3D view shows holds in view (the box, the volume).
inline std::array<double, 6> visibleBoundsOf(SarnikMainWindow& window)
{
    std::array<double, 6> bounds{};
    window.vtkView()
        ->findChild<QVTKHostWidget*>()
        ->renderWindow()
        ->GetRenderers()
        ->GetFirstRenderer()
        ->ComputeVisiblePropBounds(bounds.data());
    return bounds;
}

/// The time caption of the scene the 3D view shows.
inline std::string captionOf(SarnikMainWindow& window)
{
    vtkRenderer* scene =
        window.vtkView()->findChild<QVTKHostWidget*>()->renderWindow()->GetRenderers()->GetFirstRenderer();
    vtkPropCollection* props = scene->GetViewProps();
    props->InitTraversal();
    while (vtkProp* prop = props->GetNextProp())
        if (auto* text = vtkTextActor::SafeDownCast(prop))
            return text->GetInput() != nullptr ? text->GetInput() : "";
    return "<no caption>";
}

/// The acquisitions of the program, written once.
struct Fixtures
{
    zv::test::TemporaryDir dir;
    fs::path ri;          // 8 x 8 x 4 RI volumes at 0, 2, 4, 6 and 8 s
    fs::path late;        // the same at 10, 12, 14, 16 and 18 s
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
inline bool viewRunOver(ZVSystem& system, SarnikMainWindow& window, storage::VolFileManager& files)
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
        f.late = f.dir.path() / "late.vol";
        writeVolumes(f.late, false, 8, 4, 5);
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
    /// the file-opening road ends in its loadVB. With3D: with its 3D view, as the program runs.
    SarnikMainWindow& makeWindow(bool with3D = false)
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
                                                    system->postprocessing(), with3D);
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

} // namespace zv::sarnikui::test
