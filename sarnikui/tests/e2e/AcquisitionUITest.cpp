// The acquisition controller on the emulated acquisition of the optical bench, writing through the
// storage library's coordinator and dispatcher: a single shot from its button to the saved .vol,
// a time lapse stopped from its running button after its first point, the refusals (file dialog
// cancelled, not enough disk space answered with Abort, a request the interface refuses) that
// leave everything enabled again, a run stopped before its first frame and ones ended by a failed
// write or by a failed calibration, neither told twice nor leaving an empty file open. The window
// is a recording stand-in; set-up dialogs are answered on their own widgets, file dialogs and
// boxes by the modal driver.
// One calibration per case at most.

#include "SarnikuiTestSupport.h"

#include <sarnikui/auxiliary/AcquisitionUI.h>
#include <sarnikui/auxiliary/IAcquisitionWindow.h>
#include <sarnikui/auxiliary/SaveUtils.h>
#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/widgets/Q4DSetupDialog.h>
#include <sarnikui/widgets/QAcquisitionInfo.h>
#include <sarnikui/widgets/QInteractiveToolButton.h>
#include <sarnikui/widgets/QRIBackgroundDialog.h>

#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/AcquisitionMetaTypes.h>
#include <acquisition/state/AcquisitionState.h>
#include <devices/testing/FullCalibrationBench.h>
#include <foundation/PathUtils.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <framestore/processing/VolumeReducer.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <zvtools/Exception.h>
#include <zvtools/PreferenceStore.h>
#include <zvtools/ZVError.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using acquisition::AcquisitionState;

/// The window as the controller sees it, recording what it is asked; the pending frames are
/// reconstructed live on the bench, so onDone runs at once.
class RecordingWindow : public IAcquisitionWindow
{
public:
    explicit RecordingWindow(storage::OpenedFilesCoordinator& coordinator) : m_coordinator(coordinator) {}

    void toggleSaveButtons(bool enabled) override { saveButtons.push_back(enabled); }
    void resetMarkers() override { ++markerResets; }
    void adaptGeometry() override { ++layouts; }
    void process_pending_frames(bool ask, std::function<void()> onDone, int from, int to,
                                bool acquisitionFinished) override
    {
        pending.push_back({ask, from, to, acquisitionFinished});
        onDone();
    }
    QMetaObject::Connection connectCalibrationAbort(QObject* context, std::function<void()> slot) override
    {
        return QObject::connect(&calibrationAbort, &QAction::triggered, context, [slot] { slot(); });
    }
    UserFeedback& userFeedback() override { return feedback; }
    storage::OpenedFilesCoordinator& coordinator() override { return m_coordinator; }
    void setMenuBarTitle(const QString& title) override { titles.push_back(title); }
    void setAcquisitionEnabledFlag(bool enabled) override { acquisitionEnabled = enabled; }

    struct PendingCall
    {
        bool ask;
        int from;
        int to;
        bool acquisitionFinished;
    };

    UserFeedback feedback{nullptr};
    // Triggered as the window's calibrationAbort signal.
    QAction calibrationAbort;
    std::vector<bool> saveButtons;
    int markerResets = 0;
    int layouts = 0;
    std::vector<PendingCall> pending;
    std::vector<QString> titles;
    bool acquisitionEnabled = false;

private:
    storage::OpenedFilesCoordinator& m_coordinator;
};

/// The storage's dispatcher, counting the volumes handed to it.
class CountingDispatcher : public framedata::IImageDispatcher
{
public:
    explicit CountingDispatcher(framedata::IImageDispatcher& inner) : m_inner(inner) {}

    bool start(const MicroscopeDescription& d, const SetupMetadata& s, const AlgorithmSettings& a,
               const HardwareAutofocusSettings& h) override
    {
        return m_inner.start(d, s, a, h);
    }
    void finish(bool ok) override { m_inner.finish(ok); }
    QtPromise::QPromise<void> dispatch(int c, const Location& l, int i, std::size_t n, FocusQuality q) override
    {
        return m_inner.dispatch(c, l, i, n, q);
    }
    QtPromise::QPromise<void> dispatch(int c, const Location& l, CalibrationQuality q) override
    {
        return m_inner.dispatch(c, l, q);
    }
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack& f) override { return m_inner.dispatch(f); }
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& f, bool b) override
    {
        return m_inner.dispatch(f, b);
    }
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight& f) override { return m_inner.dispatch(f); }
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage& f) override { return m_inner.dispatch(f); }
    QtPromise::QPromise<void> dispatch(const framedata::RIVol& f) override
    {
        ++volumes;
        if (failVolumes)
            return QtPromise::QPromise<void>::reject(std::runtime_error("No space left on device"));
        return m_inner.dispatch(f);
    }

    std::atomic<int> volumes{0};
    /// Every volume's write fails as on a full disk.
    std::atomic<bool> failVolumes{false};

private:
    framedata::IImageDispatcher& m_inner;
};

zv::test::ModalAnswer chooseFile(const fs::path& path)
{
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString(path.string());
    return answer;
}

zv::test::ModalAnswer press(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

/// The message boxes shown while it lives, each accepted as it comes: a timer, which runs inside
/// a box's modal loop too (the modal driver would take the calibration's progress dialog for
/// one).
class BoxWatch
{
public:
    BoxWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    told.push_back(box->text() + "\n" + box->informativeText());
                    box->accept();
                }
        });
        m_timer.start(50);
    }

    /// The boxes' texts and informative texts, one line apart.
    std::vector<QString> told;

private:
    QTimer m_timer;
};

class AcquisitionUITest : public acquisition::test::ApiTest
{
protected:
    void SetUp() override
    {
        registerFrameStoreMetaTypes();
        registerStorageMetaTypes();
        registerAcquisitionMetaTypes();
        test::useApplicationLook();
    }

    void TearDown() override
    {
        if (microscope) {
            microscope->abortOperation();
            acquisition::test::runUntil([this] { return microscope->isIdle(); }, 120s);
        }
        ui.reset();
        host.reset();
        saveUtils.reset();
        window.reset();
        api.reset();
        if (coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ApiTest::TearDown();
    }

    /// The bench as its one full calibration succeeds on it, the small reconstruction, an arm
    /// turn of half a second in the configuration the checks read; the microscope, the interface
    /// in idle and the controller enabled, its buttons and panel in a shown window.
    void startController()
    {
        devices::test::perturbFullCalibrationTruth(*bench);
        cameraController = devices::test::fullCalibrationCameraController();
        appConfig->acquisition.armTurnTimeMsec = acquisition::test::slowArmTurnMsec;
        acquisition::test::writeSmallReconstructionConfig();
        shortArmTurnInConfiguration();
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        makeApi(true, true, &counting);
        ASSERT_TRUE(reach(api->idleState()));
        window = std::make_unique<RecordingWindow>(coordinator);
        saveUtils = std::make_unique<SaveUtils>(coordinator.mainVolFile(), *api, window->feedback);
        host = std::make_unique<QWidget>();
        host->resize(600, 200);
        ui = std::make_unique<AcquisitionUI>(*api, counting, *saveUtils, *window, host.get(),
                                             [this](const boost::filesystem::path& path) {
                                                 freeSpaceAsked.push_back(path);
                                                 if (realFreeSpace)
                                                     return zv::getAvailableSpace(path);
                                                 return freeBytes;
                                             });
        auto* row = new QHBoxLayout(host.get());
        for (QInteractiveToolButton* button :
             {ui->singleShotButton(), ui->timeLapseButton(), ui->secondSingleShotButton(), ui->secondTimeLapseButton()})
            row->addWidget(button);
        row->addWidget(ui->acquisitionInfo());
        ASSERT_TRUE(test::showAndExpose(*host));
        ui->addStateConnections();
        ui->setAcquisitionEnabled(true);
    }

    /// The minimal period the checks compute then: (0.5 + 3.5) s.
    static void shortArmTurnInConfiguration()
    {
        const fs::path file = getAppConfigPath().string();
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        text = std::regex_replace(text, std::regex("<acquisition "), "<acquisition armTurnTimeMsec=\"500\" ");
        std::ofstream(file) << text;
    }

    /// Whether every button and action can be used again and the window was told so; what is
    /// not, otherwise.
    ::testing::AssertionResult everythingEnabled() const
    {
        QStringList off;
        const std::pair<const char*, QInteractiveToolButton*> buttons[] = {
            {"single shot", ui->singleShotButton()},
            {"time lapse", ui->timeLapseButton()},
            {"second single shot", ui->secondSingleShotButton()},
            {"second time lapse", ui->secondTimeLapseButton()}};
        for (const auto& [name, button] : buttons) {
            if (!button->isEnabled())
                off << QString("%1 button disabled").arg(name);
            if (button->isRunning())
                off << QString("%1 button running").arg(name);
        }
        if (!ui->singleShotAction()->isEnabled())
            off << "single-shot action disabled";
        if (!ui->timeLapseAction()->isEnabled())
            off << "time-lapse action disabled";
        if (!window->acquisitionEnabled)
            off << "window's flag false";
        if (off.isEmpty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << off.join(", ").toStdString();
    }

    /// everythingEnabled once the driver's last click has been handled.
    ::testing::AssertionResult enabledSoon() const
    {
        test::waitFor([this] { return static_cast<bool>(everythingEnabled()); }, 10s);
        return everythingEnabled();
    }

    /// Answers the single-shot set-up with OK, refractive index asked for and no channel, then
    /// the dialogs that follow with the answers; waits until all were given.
    void acceptSingleShotSetup(const std::vector<zv::test::ModalAnswer>& answers)
    {
        zv::test::ModalAnswer ok = press("OK");
        ok.inspect = [this](QWidget* widget) {
            auto* dialog = qobject_cast<QRIBackgroundDialog*>(widget);
            ASSERT_NE(dialog, nullptr) << "the single-shot set-up came first";
            EXPECT_FALSE(ui->singleShotAction()->isEnabled()) << "a set-up dialog disables the acquisition";
            EXPECT_FALSE(window->acquisitionEnabled);
            auto* ri = dialog->findChild<QCheckBox*>("acquireRefractiveIndexCheckBox");
            ASSERT_NE(ri, nullptr);
            ri->setChecked(true);
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                if (box != ri && box->objectName() != "forceCalibrationCheckBox")
                    box->setChecked(false);
        };
        answerAll(ok, answers);
    }

    /// Answers the time-lapse set-up with OK, set to points points periodSeconds apart with the
    /// refractive index at each, then the dialogs that follow with the answers.
    void acceptTimeLapseSetup(int points, int periodSeconds, const std::vector<zv::test::ModalAnswer>& answers)
    {
        zv::test::ModalAnswer ok = press("OK");
        ok.inspect = [points, periodSeconds](QWidget* widget) {
            auto* dialog = qobject_cast<Q4DSetupDialog*>(widget);
            ASSERT_NE(dialog, nullptr) << "the time-lapse set-up came first";
            dialog->findChild<QRadioButton*>("customSpeed")->setChecked(true);
            dialog->findChild<QSpinBox*>("riFireEachHours")->setValue(0);
            dialog->findChild<QSpinBox*>("riFireEachMinutes")->setValue(0);
            dialog->findChild<QSpinBox*>("riFireEachSeconds")->setValue(periodSeconds);
            dialog->findChild<QRadioButton*>("automaticStop")->setChecked(true);
            dialog->findChild<QSpinBox*>("stopAfterDays")->setValue(0);
            dialog->findChild<QSpinBox*>("stopAfterHours")->setValue(0);
            dialog->findChild<QSpinBox*>("stopAfterMinutes")->setValue(0);
            dialog->findChild<QSpinBox*>("stopAfterSeconds")->setValue((points - 1) * periodSeconds);
            dialog->findChild<QCheckBox*>("riAcquire")->setChecked(true);
            dialog->findChild<QSpinBox*>("riSpeedInput")->setValue(1);
            dialog->findChild<QCheckBox*>("forceCalibrationCheckBox")->setChecked(false);
        };
        answerAll(ok, answers);
    }

    /// The set-up dialog stays open under the dialogs that follow it, so the driver answers it
    /// too: it then never takes it for one of them.
    void answerAll(const zv::test::ModalAnswer& setup, const std::vector<zv::test::ModalAnswer>& answers)
    {
        driver.answerNext(setup);
        for (const zv::test::ModalAnswer& answer : answers)
            driver.answerNext(answer);
        const std::size_t before = driver.records().size();
        ASSERT_TRUE(driver.waitUntilDone()) << "a dialog was not answered as asked";
        ASSERT_EQ(driver.records().size(), before + 1 + answers.size());
    }

    static void click(QInteractiveToolButton* button) { QTest::mouseClick(button->toolButton(), Qt::LeftButton); }

    /// The frames of the saved archive at path: how many, and how many hold a volume.
    static std::pair<std::uint64_t, int> savedFrames(const fs::path& path)
    {
        storage::VolArchive archive(boost::filesystem::path(path.string()));
        archive.open(storage::READ_ONLY);
        const std::uint64_t count = archive.frameCount();
        int volumes = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            volumes += archive.hasFrameData<framedata::RIVol>(archive.indexToFrame(i)) ? 1 : 0;
        archive.close(false);
        return {count, volumes};
    }

    /// The end of an acquisition as the controller handles it: state left, the interface idle,
    /// the archive saved and its dialog gone.
    bool acquisitionEndedAndSaved(std::chrono::milliseconds timeout)
    {
        AcquisitionState* acquiring = api->acquiringState();
        return acquisition::test::runUntil(
            [&] {
                return !acquiring->active() && api->idleState()->active() && !window->pending.empty()
                       && window->feedback.progressDialog(ZVProgressDialog::Saving) == nullptr;
            },
            timeout);
    }

    zv::test::HologramSaving holograms{false};
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher storageDispatcher{coordinator, *reducer};
    CountingDispatcher counting{storageDispatcher};
    std::unique_ptr<RecordingWindow> window;
    std::unique_ptr<SaveUtils> saveUtils;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<AcquisitionUI> ui;
    std::uint64_t freeBytes = std::numeric_limits<std::uint64_t>::max();
    std::vector<boost::filesystem::path> freeSpaceAsked;
    /// The volume's own free space instead of freeBytes.
    bool realFreeSpace = false;
    zv::test::ModalDriver driver;
};

TEST_F(AcquisitionUITest, ASingleShotFromItsButtonRunsOnceIntoTheChosenVolAndSavesIt)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    const fs::path file = m_dir / "single.vol";

    // The shot is taken where the user left the stage: off its rest, unlike on the two axes, asked
    // for at no whole micrometre (the stage moves in whole ones).
    const Position rest = microscope->stagePosition();
    const Position asked(Distance(rest.coord(Axis::X).count() - 1234.6e-6),
                         Distance(rest.coord(Axis::Y).count() - 321.3e-6), rest.coord(Axis::Z));
    microscope->stageMoveXYAbsolute(asked);
    ASSERT_TRUE(acquisition::test::runUntil(
        [&] {
            const Position at = microscope->stagePosition();
            return !microscope->stageIsMoving()
                   && std::abs(at.coord(Axis::X).count() - asked.coord(Axis::X).count()) < 1e-6
                   && std::abs(at.coord(Axis::Y).count() - asked.coord(Axis::Y).count()) < 1e-6;
        },
        30s));

    // While it acquires: what the interface was given, the running buttons, the refused save and
    // a picture of the panel.
    std::vector<AcquisitionSettings> started;
    bool checkedWhileAcquiring = false;
    QObject::connect(acquiring, &QAbstractState::entered, host.get(), [&] {
        if (const SetupMetadata* setup = acquiring->parameters())
            started.push_back(setup->acquisitionSettings());
    });
    QObject::connect(acquiring, &AcquisitionState::acquisitionAcquiring, host.get(), [&] {
        checkedWhileAcquiring = true;
        EXPECT_TRUE(ui->singleShotButton()->isRunning());
        EXPECT_TRUE(ui->secondSingleShotButton()->isRunning());
        EXPECT_EQ(ui->singleShotButton()->captionLabel()->text(), "Stop Acquiring");
        EXPECT_TRUE(ui->singleShotAction()->isEnabled()) << "the stop works at once";
        EXPECT_FALSE(ui->timeLapseButton()->isEnabled());
        EXPECT_FALSE(ui->timeLapseButton()->isRunning());
        EXPECT_TRUE(ui->isAcquisitionInfoBusy());
        try {
            saveUtils->save({});
            ADD_FAILURE() << "saved while acquiring";
        } catch (const LogicError& error) {
            EXPECT_STREQ(error.what(), "Cannot save while an acquisition is running.");
        }
        QLabel* state = ui->acquisitionInfo()->acquiringLabel();
        EXPECT_EQ(state->text(), "Acquiring...");
        EXPECT_EQ(ui->acquisitionInfo()->countdownLabel()->text(), "Single Shot");
        EXPECT_TRUE(zv::test::matchesScreenshot(ui->acquisitionInfo()->grab().toImage(),
                                                test::screen("AcquisitionInfoSingleShot.png")));
    });

    click(ui->singleShotButton());
    acceptSingleShotSetup({chooseFile(file)});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(driver.records().size(), 2u);
    EXPECT_EQ(driver.records()[1].className, "QFileDialog");
    EXPECT_EQ(driver.records()[1].windowTitle, "File to save");
    EXPECT_EQ(window->markerResets, 1);
    EXPECT_EQ(window->titles, std::vector<QString>{QString()});
    EXPECT_TRUE(log.contains("Requesting start acquisition. Params: ", spdlog::level::info));
    ASSERT_EQ(freeSpaceAsked.size(), 1u);
    EXPECT_EQ(freeSpaceAsked[0].string(), file.string());

    ASSERT_TRUE(acquisitionEndedAndSaved(300s));
    EXPECT_TRUE(checkedWhileAcquiring);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].measurementNumber().value(), 1);
    EXPECT_EQ(started[0].measurementPeriod().value().count(), -1.0);
    EXPECT_EQ(started[0].savePath().value().string(), file.string());
    EXPECT_TRUE(everythingEnabled());
    EXPECT_FALSE(ui->isAcquisitionInfoBusy());
    EXPECT_EQ(ui->acquisitionInfo()->acquiringLabel()->text(), "Idle");
    ASSERT_EQ(window->pending.size(), 1u);
    EXPECT_FALSE(window->pending[0].ask);
    EXPECT_EQ(window->pending[0].from, -1);
    EXPECT_EQ(window->pending[0].to, -1);
    EXPECT_TRUE(window->pending[0].acquisitionFinished);
    EXPECT_GE(window->layouts, 2);
    EXPECT_TRUE(log.contains("Acquisition finished", spdlog::level::debug));
    EXPECT_EQ(PreferenceStore().value("Paths/acquire").toString().toStdString(), m_dir.path().string());

    coordinator.close(false);
    const auto [frames, volumes] = savedFrames(file);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(volumes, 1);

    // The archive tells where the shot was taken: the emulated stage's own place, where it has
    // stood since the move, not where it was asked to go (nor the origin).
    const Position at = stageController->currentPosition();
    const std::array<double, 2> stood{at.coord(Axis::X).count(), at.coord(Axis::Y).count()};
    EXPECT_GT(std::abs(stood[0] - asked.coord(Axis::X).count()), 0.1e-6);
    EXPECT_GT(std::abs(stood[1] - asked.coord(Axis::Y).count()), 0.1e-6);
    storage::VolArchive archive(boost::filesystem::path(file.string()));
    archive.open(storage::READ_ONLY);
    const auto time = archive.indexToFrame(0);
    const Location stored = archive.defaultFrameData<framedata::RIVol>(time).annotations().location();
    EXPECT_NEAR(stored.centerOffset().coord(Axis::X).count(), stood[0], 0.05e-6);
    EXPECT_NEAR(stored.centerOffset().coord(Axis::Y).count(), stood[1], 0.05e-6);
    // The archive's own location says so too: in no well (the window loads no plate), at the
    // stage's place.
    const Location where = archive.index().location();
    EXPECT_FALSE(where.well().isValid()) << where.str();
    EXPECT_NEAR(where.centerOffset().coord(Axis::X).count(), stood[0], 0.05e-6) << where.str();
    EXPECT_NEAR(where.centerOffset().coord(Axis::Y).count(), stood[1], 0.05e-6) << where.str();
    archive.close(false);
}

TEST_F(AcquisitionUITest, ATimeLapseStoppedFromItsRunningButtonEndsAtOnceKeepingItsFrames)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    const fs::path file = m_dir / "lapse.vol";
    std::vector<AcquisitionSettings> started;
    QObject::connect(acquiring, &QAbstractState::entered, host.get(), [&] {
        if (const SetupMetadata* setup = acquiring->parameters())
            started.push_back(setup->acquisitionSettings());
    });

    click(ui->secondTimeLapseButton());
    acceptTimeLapseSetup(3, 4, {chooseFile(file)});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(acquisition::test::runUntil([&] { return acquiring->active(); }, 30s));
    EXPECT_TRUE(ui->timeLapseButton()->isRunning());
    EXPECT_FALSE(ui->singleShotButton()->isEnabled());

    // The first point's volume, then Stop.
    ASSERT_TRUE(acquisition::test::runUntil([&] { return counting.volumes >= 1; }, 300s));
    ASSERT_TRUE(acquiring->active()) << "the time lapse ended before it could be stopped";
    ASSERT_TRUE(ui->timeLapseAction()->isEnabled()) << "the running button's action must stop at once";
    click(ui->timeLapseButton());
    EXPECT_NE(window->feedback.progressDialog(ZVProgressDialog::Aborting), nullptr);

    ASSERT_TRUE(acquisitionEndedAndSaved(120s));
    EXPECT_EQ(window->feedback.progressDialog(ZVProgressDialog::Aborting), nullptr) << "the Aborting dialog closed";
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].measurementNumber().value(), 3);
    EXPECT_EQ(started[0].measurementPeriod().value().count(), 4.0);
    EXPECT_TRUE(everythingEnabled());
    EXPECT_FALSE(ui->isAcquisitionInfoBusy());

    coordinator.close(false);
    const auto [frames, volumes] = savedFrames(file);
    EXPECT_GE(volumes, 1);
    EXPECT_LT(volumes, 3) << "the stop came after the first point";
    EXPECT_EQ(static_cast<int>(frames), volumes);
}

TEST_F(AcquisitionUITest, ARunStoppedBeforeItsFirstFrameLeavesNoEmptyFileOpenAndNeedsNoWord)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    // Stopped from its running button as soon as it acquires: seconds before its first volume.
    QObject::connect(
        acquiring, &AcquisitionState::acquisitionAcquiring, host.get(),
        [this] { QTimer::singleShot(0, host.get(), [this] { click(ui->singleShotButton()); }); },
        Qt::SingleShotConnection);

    click(ui->singleShotButton());
    acceptSingleShotSetup({chooseFile(m_dir / "stopped.vol")});
    ASSERT_FALSE(HasFatalFailure());
    BoxWatch boxes;
    ASSERT_TRUE(acquisition::test::runUntil([&] { return !acquiring->active() && api->idleState()->active(); }, 300s));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(counting.volumes, 0) << "the stop came after the first volume";
    EXPECT_TRUE(boxes.told.empty()) << "the user's own stop was told: " << boxes.told.front().toStdString();
    EXPECT_TRUE(enabledSoon());
    // The run's empty archive is not left open as if it were its result.
    EXPECT_EQ(coordinator.mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_FALSE(coordinator.mainVolFile().isOpen());
    EXPECT_EQ(window->titles.back(), QString());
    EXPECT_TRUE(window->pending.empty()) << "nothing to reconstruct or save";
}

TEST_F(AcquisitionUITest, ARunEndedByAFailedWriteIsToldOnceByTheStatesOwnWarning)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    counting.failVolumes = true;

    click(ui->singleShotButton());
    acceptSingleShotSetup({chooseFile(m_dir / "full.vol")});
    ASSERT_FALSE(HasFatalFailure());
    BoxWatch boxes;
    ASSERT_TRUE(acquisition::test::runUntil([&] { return !acquiring->active() && api->idleState()->active(); }, 300s));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(acquiring->storageFailure(), "No space left on device");
    int warnings = 0;
    for (const acquisition::test::RecordingCallbacks::Prompt& prompt : callbacks.prompts)
        warnings += prompt.title == "Error while trying to save acquisition data" ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(boxes.told.empty()) << "told again: " << boxes.told.front().toStdString();
    EXPECT_TRUE(enabledSoon());
    EXPECT_EQ(coordinator.mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_TRUE(window->pending.empty());
}

TEST_F(AcquisitionUITest, ARunWhoseCalibrationFailsShowsTheMicroscopesErrorOnceAndLeavesNoFileOpen)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    // The camera sees only its noise: the location's calibration fails.
    auto truth = bench->truth();
    truth.countScale = 0.0;
    bench->setTruth(truth);

    click(ui->singleShotButton());
    acceptSingleShotSetup({chooseFile(m_dir / "dark.vol")});
    ASSERT_FALSE(HasFatalFailure());
    BoxWatch boxes;
    ASSERT_TRUE(acquisition::test::runUntil([&] { return !acquiring->active() && api->idleState()->active(); }, 300s));
    ASSERT_TRUE(acquisition::test::runUntil([&] { return !boxes.told.empty(); }, 60s)) << "the failure was not told";
    const std::optional<ZVError> error = acquiring->lastCalibrationError();
    ASSERT_TRUE(error) << "the run ended without a calibration error";
    ASSERT_EQ(boxes.told.size(), 1u);
    EXPECT_EQ(boxes.told[0], QString::fromStdString(error->problem) + "\n" + QString::fromStdString(error->userAction));
    EXPECT_EQ(counting.volumes, 0);
    EXPECT_TRUE(enabledSoon());
    EXPECT_EQ(coordinator.mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_TRUE(window->pending.empty());
}

// A step the run refuses once it is under way (here its set-up: the bench's hardware autofocus
// asked without a laser spot's reference, which only the state checks) is told in the refusal's
// own words, not as a run that merely stored no frame.
TEST_F(AcquisitionUITest, ARunRefusedByItsStateShowsTheRefusalsTextOnceAndLeavesEverythingEnabled)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(microscope->hasHardwareAutofocus());
    AcquisitionState* acquiring = api->acquiringState();
    acquisition::test::BenchRequest request =
        acquisition::test::volRequest(microscope->stagePosition(), m_dir / "refused.vol", 1);
    request.settings.doAutofocus().setValue(true);
    QSignalSpy entered(acquiring, &QAbstractState::entered);

    BoxWatch boxes;
    api->run(SetupMetadata(request.settings, "SetupMetadata"), request.focus);
    ASSERT_TRUE(acquisition::test::runUntil([&] { return entered.count() == 1 && !acquiring->active(); }, 60s));
    ASSERT_TRUE(acquisition::test::runUntil([&] { return !boxes.told.empty(); }, 60s)) << "the refusal was not told";
    ASSERT_EQ(acquiring->refusal(), "No AF reference for any well");
    ASSERT_EQ(boxes.told.size(), 1u);
    EXPECT_EQ(boxes.told[0].toStdString(), "The acquisition ended without its images\nNo AF reference for any well");
    EXPECT_EQ(counting.volumes, 0);
    EXPECT_TRUE(enabledSoon());
    EXPECT_EQ(coordinator.mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_TRUE(window->pending.empty());
}

TEST_F(AcquisitionUITest, RefusedRequestsStartNothingAndLeaveEverythingEnabled)
{
    startController();
    ASSERT_FALSE(HasFatalFailure());
    QSignalSpy entered(api->acquiringState(), &QAbstractState::entered);

    {
        SCOPED_TRACE("file dialog cancelled");
        click(ui->singleShotButton());
        acceptSingleShotSetup({press("Cancel")});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(driver.records().back().className, "QFileDialog");
        EXPECT_TRUE(enabledSoon());
        EXPECT_TRUE(freeSpaceAsked.empty());
    }
    {
        SCOPED_TRACE("not enough disk space, Abort");
        freeBytes = 1000;
        click(ui->secondSingleShotButton());
        acceptSingleShotSetup({chooseFile(m_dir / "full.vol"), press("Abort")});
        ASSERT_FALSE(HasFatalFailure());
        const zv::test::ModalRecord& box = driver.records().back();
        EXPECT_EQ(box.className, "QMessageBox");
        EXPECT_TRUE(box.text.contains("Not enough disk space")) << box.text.toStdString();
        EXPECT_EQ(box.buttons.mid(0, 2), (QStringList{"Continue", "Abort"}));
        EXPECT_TRUE(enabledSoon());
        freeBytes = std::numeric_limits<std::uint64_t>::max();
    }
    // A refusal is shown in a box with its reason, and leaves the window's title as it was.
    const struct
    {
        const char* name;
        fs::path file;
        bool realFreeSpace;
        std::string reason;
    } refusals[] = {
        {"refused by the interface", m_dir / "no such folder" / "run.vol", false, ""},
        {"free space of a folder that does not exist", m_dir / "no such folder" / "run.vol", true, ""},
        {"a name without the .vol extension", m_dir / "run", false,
         "Acquisition doesn't have several locations. vol file extension is expected."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        realFreeSpace = refusal.realFreeSpace;
        log.clear();
        const std::size_t titles = window->titles.size();
        click(ui->singleShotButton());
        acceptSingleShotSetup({chooseFile(refusal.file), press("OK")});
        ASSERT_FALSE(HasFatalFailure());
        const zv::test::ModalRecord& box = driver.records().back();
        EXPECT_EQ(box.className, "QMessageBox");
        EXPECT_TRUE(box.text.startsWith("The acquisition could not start")) << box.text.toStdString();
        EXPECT_TRUE(log.contains("Couldn't start acquisition: ", spdlog::level::warn));
        // The box's reason is the logged one.
        const std::vector<zv::test::LogCapture::Line> lines = log.matching("Couldn't start acquisition: ");
        ASSERT_FALSE(lines.empty());
        const std::string& logged = lines.back().text;
        const std::size_t at = logged.find("Couldn't start acquisition: ") + 28;
        const std::string reason = logged.substr(at, logged.find_first_of("\r\n", at) - at);
        EXPECT_TRUE(box.informativeText.contains(QString::fromStdString(reason))) << box.informativeText.toStdString();
        if (!refusal.reason.empty()) {
            EXPECT_EQ(box.informativeText.toStdString(), refusal.reason);
        }
        EXPECT_EQ(window->titles.size(), titles) << "the title was cleared";
        EXPECT_TRUE(enabledSoon());
        realFreeSpace = false;
    }
    {
        SCOPED_TRACE("set-up rejected");
        click(ui->timeLapseButton());
        EXPECT_FALSE(window->acquisitionEnabled);
        driver.answerNext(press("Cancel"));
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(driver.records().back().className, "zv::sarnikui::Q4DSetupDialog");
        EXPECT_TRUE(enabledSoon());
    }
    {
        SCOPED_TRACE("the time lapse's default, as fast as the instrument goes");
        zv::test::ModalAnswer ok = press("OK");
        ok.inspect = [](QWidget* widget) {
            auto* dialog = qobject_cast<Q4DSetupDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QRadioButton*>("maxSpeed")->setChecked(true);
            dialog->findChild<QRadioButton*>("manualStop")->setChecked(true);
            // The emulated instrument's arm turns in 5 s.
            EXPECT_EQ(dialog->findChild<QRadioButton*>("maxSpeed")->text().toStdString(), "Max Speed Mode (5s/frame)");
        };
        click(ui->timeLapseButton());
        answerAll(ok, {press("Cancel")});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(driver.records().back().className, "QFileDialog") << driver.records().back().text.toStdString();
        EXPECT_TRUE(enabledSoon());
    }
    {
        SCOPED_TRACE("too fast for the channels");
        click(ui->timeLapseButton());
        acceptTimeLapseSetup(3, 3, {press("OK")});
        ASSERT_FALSE(HasFatalFailure());
        const zv::test::ModalRecord& box = driver.records().back();
        EXPECT_EQ(box.className, "QMessageBox");
        EXPECT_TRUE(box.text.contains("err.4.2 Invalid acquisition speed")) << box.text.toStdString();
        EXPECT_TRUE((box.text + box.informativeText + box.detailedText).contains("would be 4000ms."));
        // The set-up stays with the user's choices, to be mended there; its Cancel ends it.
        Q4DSetupDialog* setup = nullptr;
        ASSERT_TRUE(test::waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<Q4DSetupDialog*>(widget); dialog && dialog->isVisible())
                    setup = dialog;
            return setup != nullptr;
        })) << "the refusal closed the set-up";
        EXPECT_EQ(setup->findChild<QSpinBox*>("riFireEachSeconds")->value(), 3);
        EXPECT_FALSE(window->acquisitionEnabled) << "the set-up is still open";
        setup->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_TRUE(enabledSoon());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(entered.count(), 0);
    EXPECT_TRUE(api->idleState()->active());
}

} // namespace
} // namespace zv::sarnikui
