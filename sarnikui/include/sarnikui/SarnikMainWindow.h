#pragma once

// The single top-level window of the acquisition application: it owns every widget of the
// application (the 2D slice view, the stain panel, the 3D view, the time line and panel, the
// acquisition and white-light controls, the stain pickers and sliders, the menus, the help
// frames), places them itself in proportions of the central widget, keeps its settings between
// runs, asks before it closes, and announces through ready() that the event loop runs.
//
// GUI thread only. The six services handed to the constructor must outlive the window.

#include "sarnikui/auxiliary/IAcquisitionWindow.h"
#include "sarnikui/auxiliary/UserFeedback.h"
#include "sarnikui/auxiliary/ZVProgressDialog.h"

#include <algochain/Stainwise.h>
#include <api/NewStainsManager.h>
#include <export_core/ExportOptions.h>
#include <framestore/FrameKinds.h>
#include <storage/vol_files/index/FrameDescription.h>
#include <zvtools/ColorMap.h>
#include <zvtools/PreferenceStore.h>

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPoint>
#include <QSize>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QScreen;
class QToolButton;
class QInteractiveSlider;
class QLoggerWidget;

namespace zv {
class PostProcessingManager;
}

namespace zv::acquisition {
class Api;
}

namespace zv::devices {
class MorvaneInfo;
}

namespace zv::export_core {
class Api;
}

namespace zv::framedata {
class IImageDispatcher;
}

namespace zv::storage {
class FrameAccessor;
class OpenedFilesCoordinator;
class VolFileManager;
} // namespace zv::storage

namespace zv::sarnikui {

namespace postpro {
class Container;
}

class AcquisitionUI;
class QDetachedWidget;
class QFancyMenuBar;
class QFluoAndSphereControlsWrapper;
class QHelpFrame;
class QImageVisualization;
class QInteractivePanelView;
class QInteractiveToolButton;
class QIStainPicker;
class QITimeLine;
class QMicroscopeOptions;
class QTimePanel;
class QVTKImageWidget;
class SaveUtils;
class WhiteLightUI;

class SarnikMainWindow : public QMainWindow, public IAcquisitionWindow
{
    Q_OBJECT

public:
    /// Builds the whole widget tree and queues a ready event; without vtkEnabled there is no 3D
    /// view and no fluorescence and sphere panel.
    SarnikMainWindow(const devices::MorvaneInfo& info, storage::OpenedFilesCoordinator& coordinator,
                     export_core::Api& exportApi, acquisition::Api& acquisitionApi,
                     framedata::IImageDispatcher& dispatcher, PostProcessingManager& postProcessingManager,
                     bool vtkEnabled);
    ~SarnikMainWindow() override;

    /// Whether a log window created afterwards has its Python console active.
    void enablePython(bool enabled);

    // IAcquisitionWindow
    void process_pending_frames(bool ask, std::function<void()> onDone, int from, int to,
                                bool acquisitionFinished) override;
    QMetaObject::Connection connectCalibrationAbort(QObject* context, std::function<void()> slot) override;
    UserFeedback& userFeedback() override { return m_userFeedback; }
    storage::OpenedFilesCoordinator& coordinator() override { return m_coordinator; }
    void setMenuBarTitle(const QString& title) override;
    /// Also the drop flag: files are dropped on the window only while it is set.
    void setAcquisitionEnabledFlag(bool enabled) override
    {
        m_acquisitionEnabled = enabled;
        dropEnabled = enabled;
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What the start-up code and the tests read of the window's state and widgets.
    bool isStandardMode() const { return standardMode; }
    bool isHelpDisplayed() const { return helpDisplay; }
    double topAreaRatioValue() const { return topAreaRatio; }
    QSize defaultWindowSize() const { return defaultSize; }
    QPoint defaultWindowPosition() const { return defaultPosition; }
    int closeCount() const { return closeCounter; }
    bool feedbackPromptEnabled() const { return popUpFeedbackEnabled; }
    bool isAcquisitionEnabledFlag() const { return m_acquisitionEnabled; }
    QVTKImageWidget* vtkView() const;
    QFluoAndSphereControlsWrapper* fluoAndSphereControlsPanel() const;
    const std::vector<QIStainPicker*>& pickers() const;
    QInteractivePanelView* panel() const;
    QWidget* panelHost() const;
    QDetachedWidget* panelViewer() const;
    QWidget* bar() const;
    QMenu* microscope() const;
    QFancyMenuBar* menuBarWidget() const;
    WhiteLightUI& whiteLight() const { return *whiteLightUI; }
    AcquisitionUI& acquisition() const { return *acquisitionUI; }
    QImageVisualization* sliceView() const;
    QInteractiveSlider* slices() const;
    int currentSliceIndex() const { return currentSlice; }
    const ColorMap* currentColorMap() const { return colorMap; }
    std::pair<std::int64_t, std::int64_t> markers() const { return {markerA, markerB}; }
    QAction* processPending() const;
    QAction* loadStains() const;
    QMenu* saveMenuWidget() const;
    QToolButton* measureButton() const;
    QToolButton* riButton() const;
    QToolButton* recordButton() const;
    QITimeLine* timeLineWidget() const;
    QLoggerWidget* logger() const { return loggerWidget.get(); }
    bool hasFrameAccessor() const { return bool(frameAccessor); }
    /// The centre-relative slice that moves the stained slice by planes from absolute slice
    /// current of a volume of slices planes.
    static int zSliceOffset(int planes, int slices, int current) { return planes - slices / 2 + current; }
    /// The pure rule of the global RI range: a range narrower than 0.05 is widened to 0.05 around
    /// its centre.
    static std::pair<double, double> widenedRiRange(double minimum, double maximum);
    /// The save path of a screenshot: ".png" appended unless the name holds it in any case.
    static QString screenshotFileName(const QString& chosen);
    QGroupBox* stainGroup() const;
    QInteractiveSlider* opacity() const;
    QInteractiveSlider* edgeSoftness() const;
    QInteractiveSlider* overlay() const;
    QInteractiveSlider* riDensity() const;
    QComboBox* colorMapChoice() const;
    QCheckBox* invertColorMap() const;
    QToolButton* screenshot3D() const;
    QPushButton* rawProcessed() const;
    QPushButton* colorMapStaining() const;
    QLabel* rawProcessedText() const;
    QLabel* colorMapStainingText() const;
    postpro::Container* postProcessingWindow() const { return postProcessingContainer; }
    int selectedStain() const { return selectedStainId; }
    std::array<QHelpFrame*, 4> helpFrames() const;

signals:
    void saveMovie3D(bool start, QString file);
    void calibrationAbort();
    void abort();
    void ready();
    void requestExit();

public slots:
    /// Closes the open file (emergency) and loads path; tsMsecs >= 0 selects the frame at that
    /// time once loaded. Refused while an acquisition runs, whatever road the request took.
    void loadVB(const boost::filesystem::path& path, qlonglong tsMsecs);
    void loadVB(const boost::filesystem::path& path);
    /// Binds the frame accessor of the open file; handing over the same one again binds it once.
    void setFrameAccessor(std::shared_ptr<zv::storage::FrameAccessor> accessor);
    void onArchiveLoaded(const boost::filesystem::path& filepath);
    void onArchiveClosed();
    void onFramesChanged();
    void onSelectedFrameChanged(const zv::storage::FrameDescription& frameDesc);
    void requestFrame(std::int64_t ms);
    void onFluoImagesChanged(zv::FluoImagesMap fluoImagesMap);
    void onNewRIVol(const zv::framedata::RIVol& riVol);
    void onNewStainedRIPlane(zv::framedata::StainedRIPlane stainedPlane);
    void onNewStainedRIVol(zv::framedata::StainedRIVol stainedVol);
    void progressAbort(const zv::sarnikui::ZVProgressDialog::Type& type);
    void openLoggerWidget();
    void openMicroscopeOptions();
    void showLogoImage();
    void hideLogoImage();
    void onAcquiringPossible(bool canAcquire);
    void adaptGeometry() override;
    void resetMarkers() override;
    void toggleSaveButtons(bool enabled) override;
    void moveHelpFrames();
    void move_to_default_position_if_out_screen();
    void onGlowRIGradPoints(std::vector<std::pair<float, float>> points);
    void onStainRIGradPoints(std::vector<std::pair<float, float>> points);
    void onRIGradPoint(std::pair<float, float> point);
    void onSelectedStainChanged(boost::optional<Stainwise> stain);
    void stainsXmlLoaded(QString filenameXML);
    /// False when no file was chosen: nothing was saved.
    bool openSaveStains();
    void onInvalidStainsFile();
    void onStainsIncompatibilityRequestDeleteAll(bool deleteAll);

protected:
    void customEvent(QEvent* event) override;
    /// Watches the application's modal dialogs: no tip shows while one is up.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void openLoadVB();
    /// An experiment of several locations opens one location's .vol at a time: the user picks
    /// it (a single one opens at once); an experiment without a location is refused in a box.
    void onXvolLoaded();
    void setMarkerAFromTimeLine(std::int64_t ms);
    void setMarkerBFromTimeLine(std::int64_t ms);
    void setMarkerAFromTimePanel(std::int64_t ms);
    void setMarkerBFromTimePanel(std::int64_t ms);
    void setColorMap(const zv::ColorMap* func);
    void onFrameReconstructionRequest(std::int64_t frame);
    void save3D();
    void save4D(bool useMarkersAsBounds);
    void save4D();
    void runExportProcess(zv::export_core::BaseOptions& options, bool reloadAtTheEnd);
    void runExportProcess(zv::export_core::BaseOptions& options);
    void openExportDialog();
    void savePrintScreen2D();
    void saveScreen3D();
    void record3D();
    /// The 3D bar's record button and the menu item say whether a movie is recorded, and how to
    /// stop it.
    void showRecording(bool recording);
    void openSaveMenu();
    void openStainsXML(const QString& filenameXML);
    void about();
    void callFeedback();
    void openManualPage();
    void openMoreDataPage();
    void openQuotePage();
    void initHelpFrames();
    void init3DBar();
    void showHelpFrames();
    void switchHelpFrames();
    void maximizedClicked();
    void minimizedClicked();
    void switchMode();
    void onWhiteLightToggled(bool on);
    void openFluoVisualization();
    void startMeasuring2D(bool value);
    void startShowingRI(bool value);
    void toggleStainButtons(bool enabled);
    /// Save Stains and Delete Stains: offered while the stain buttons are and a stain exists.
    void updateStainSaving();
    void openLoadStains();
    void openDeleteStains();
    void setStainOpacity(int value);
    void setStainHardness(int value);
    void onRequestStainInfo(int id);
    void startStainingMode(int id, QString name, QColor color);
    void endStainingMode(QList<std::array<int, 3>> stainingVoxelSet);
    void setStainFileName(QString fileName);
    void stainFileNameChanged(bool saved);
    void modifiedStainNeedsSaving();
    void stainingModeChanged(zv::NewStainsManager::Mode mode);
    void openPostProcessingWidget();
    void postProcessingApplied(bool value);

private:
    // The widgets, one group per part of the window (SarnikMainWindow_P.h).
    struct Areas;
    struct ViewPanel;
    struct StainPanel;
    struct PickerPanel;
    struct DisplayControls;
    struct SidePanel;
    struct TimeLinePanel;
    struct HelpFrames;
    struct Menus;

    /// A modal dialog of this application is on screen.
    static bool modalDialogUp();

    // The constructor's steps, in the order the widgets are made.
    void initWindowFrame();
    void restoreWindowState();
    void createAreas();
    void createControllers();
    void createViews(bool vtkEnabled);
    void createStainControls();
    void createSideButtons();
    void createViewButtons();
    void createTimeLine();
    void createHosts();
    void createHelpFrames();
    void initUI();
    void initGBPickers();
    void initGBButtonsUp();
    void initGBButtonsDown();
    void initGBButtonsMode();
    void initLeftSideWidget();
    void initLeftSideViewerWidget();
    void initAttached3DWidget();
    void createActions();
    void createMenu();
    void addApiConnections();
    void addAcquisitionConnections();
    void addUiConnections();
    void set_active_sliders(const Stainwise& stain);
    void set_default_pickers();
    void set_default_sliders();
    void set_selected_picker(const boost::optional<Stainwise>& stain);
    void update_color_3D_toolbuttons(NewStainsManager::Mode mode);
    void setupPostProcessingContainer();
    /// Puts the label's centre on the button's centre and repaints the button.
    static void centreModeLabel(QPushButton* button, QLabel* label);
    void initSettings();
    void parseSettings();
    void popUpFeedback();
    void move3DBar();
    void openWebPage(const QString& path);
    QString webHost();
    QString feedbackUrl();
    /// The fatal kind of error ends the process here.
    [[noreturn]] void exitOnFatalError();
    void createModeButton(QPushButton*& button, QLabel*& label);
    storage::VolFileManager& volfileManager();
    storage::FrameAccessor& frameAccessorRef();
    std::pair<double, double> globalRiMinMax();
    void set_z_slice(int planes);
    /// The frame index of a time in milliseconds; empty (logged) when no frame has that exact time.
    std::optional<int> frameIndexAt(std::int64_t ms);
    /// The frame range of the markers, or (0, -1) for the whole acquisition.
    std::pair<int, int> markerRange();
    void saveScreenshot(const char* key, bool view2D);
    void warnAcquisitionRunning(const boost::filesystem::path& path);
    /// The warning of a file that did not open, with the reason storage or the system gave.
    void warnUnopened(const boost::filesystem::path& path, const QString& reason);

    QSize defaultSize;
    QPoint defaultPosition;
    PreferenceStore settings;
    const std::unique_ptr<Areas> areas;
    const std::unique_ptr<ViewPanel> views;
    const std::unique_ptr<StainPanel> stainPanel;
    const std::unique_ptr<PickerPanel> pickerPanel;
    const std::unique_ptr<DisplayControls> controls;
    const std::unique_ptr<SidePanel> sidePanel;
    const std::unique_ptr<TimeLinePanel> timeLinePanel;
    const std::unique_ptr<HelpFrames> tips;
    const std::unique_ptr<Menus> menus;
    postpro::Container* postProcessingContainer = nullptr;
    std::unique_ptr<QLoggerWidget> loggerWidget;

    std::int64_t markerA = 0;
    std::int64_t markerB = 0;
    bool firstInstall = true;
    int closeCounter = 0;
    bool popUpFeedbackEnabled = true;
    bool axesDisplay = false;
    bool textDisplay = true;
    bool recording3D = false;
    /// The stain buttons were enabled for the open file (toggleStainButtons).
    bool stainButtonsEnabled = false;
    bool standardMode = true;
    bool helpDisplay = false;
    std::int64_t timeStampToOpen = -1;
    double topAreaRatio = 0.0;
    QScreen* primaryScreen = nullptr;
    const ColorMap* colorMap = nullptr;
    bool dropEnabled = true;
    int selectedStainId = -1;
    // What the stains manager last published, shown again after a stains file was refused.
    QList<Stainwise> publishedStains;
    boost::optional<Stainwise> publishedSelection;
    Stainwise editedStain;
    int currentSlice = 0;
    const devices::MorvaneInfo& m_info;
    storage::OpenedFilesCoordinator& m_coordinator;
    export_core::Api& m_exportApi;
    acquisition::Api& m_acquisitionApi;
    framedata::IImageDispatcher& m_dispatcher;
    PostProcessingManager& m_postProcessingManager;
    std::shared_ptr<storage::FrameAccessor> frameAccessor;
    std::vector<QMetaObject::Connection> frameAccessorConnections;
    UserFeedback m_userFeedback;
    std::unique_ptr<SaveUtils> saveUtils;
    std::unique_ptr<AcquisitionUI> acquisitionUI;
    std::unique_ptr<WhiteLightUI> whiteLightUI;
    std::unique_ptr<QMicroscopeOptions> microscopeOptions;
    std::atomic<bool> closing{false};
    // The microscope options' last word on whether the microscope can acquire, and whether the
    // acquisition interface has waited for its device since: a report that came during the wait
    // is applied again once the interface is idle.
    bool microscopeCanAcquire = false;
    bool waitedForDevice = false;
    bool pythonEnabled = false;
    bool m_acquisitionEnabled = false;
    // Whether the open file was said to be damaged: one box per file, however many of its reads
    // fail (a damaged frame is read again as it is shown).
    bool m_damageTold = false;
};

} // namespace zv::sarnikui
