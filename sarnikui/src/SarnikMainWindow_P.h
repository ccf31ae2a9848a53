#pragma once

// The main window's widgets, grouped by the part of the window they make up. The window creates
// every one of them in its constructor and never replaces one; the groups hold plain pointers,
// Qt's parents own the widgets (the window's destructor deletes the few that have none).

#include "sarnikui/SarnikMainWindow.h"

#include <QIcon>

#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;
class QInteractiveSlider;

namespace zv::sarnikui {

/// The central widget and its areas: the views above, the sliders between, the time line below.
struct SarnikMainWindow::Areas
{
    QWidget* centralWidget = nullptr;
    QWidget* topWidget = nullptr;
    QWidget* middleWidget = nullptr;
    QWidget* bottomWidget = nullptr;
};

/// The 3D view (absent without VTK) with its host, its fluorescence and sphere panel and its bar
/// of buttons, the 2D slice view with its buttons, the logos shown while no file is open and the
/// button that switches between standard and viewer mode.
struct SarnikMainWindow::ViewPanel
{
    QVTKImageWidget* vtkWidget = nullptr;
    QImageVisualization* imageVisualization = nullptr;
    QFluoAndSphereControlsWrapper* fluoAndSphereControls = nullptr;
    QWidget* attached3DWidget = nullptr;
    QGridLayout* attached3DLayout = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* logo2DLabel = nullptr;
    QToolButton* screenshot2DButton = nullptr;
    QToolButton* measure2DButton = nullptr;
    QToolButton* ri2DButton = nullptr;
    QIcon ri2DOnIcon, ri2DOffIcon, measure2DOnIcon, measure2DOffIcon;
    QToolButton* screenshot3DButton = nullptr;
    QToolButton* record3DButton = nullptr;
    QWidget* bar3D = nullptr;
    QToolButton* modeButton = nullptr;
};

/// The stain panel view: in its container in standard mode, in the detached viewer in viewer mode.
struct SarnikMainWindow::StainPanel
{
    QInteractivePanelView* panelView = nullptr;
    QWidget* panelContainer = nullptr;
    QGridLayout* panelLayout = nullptr;
    QDetachedWidget* panelViewerWindow = nullptr;
    QGridLayout* panelViewerLayout = nullptr;
};

/// The stain pickers in the stain group, with the buttons of the stain files.
struct SarnikMainWindow::PickerPanel
{
    QGroupBox* stainGroupBox = nullptr;
    std::vector<QIStainPicker*> stainPickers;
    QPushButton* loadPanelButton = nullptr;
    QPushButton* savePanelButton = nullptr;
    QPushButton* deletePanelButton = nullptr;
};

/// The sliders, the colour map's choice and the display-mode buttons with their labels.
struct SarnikMainWindow::DisplayControls
{
    QInteractiveSlider* slicesSlider = nullptr;
    QInteractiveSlider* overlaySlider = nullptr;
    QInteractiveSlider* opacitySlider = nullptr;
    QInteractiveSlider* edgeSoftnessSlider = nullptr;
    QInteractiveSlider* riDensitySlider = nullptr;
    QComboBox* colorMapComboBox = nullptr;
    QCheckBox* invertColorMapCheckBox = nullptr;
    QGroupBox* modesGroupBox = nullptr;
    QPushButton* rawProcessedButton = nullptr;
    QLabel* rawProcessedLabel = nullptr;
    QPushButton* colorMapStainingButton = nullptr;
    QLabel* colorMapStainingLabel = nullptr;
};

/// The left side: the microscope and open-and-save groups in standard mode, the same controls as
/// a compact grid in viewer mode.
struct SarnikMainWindow::SidePanel
{
    QWidget* leftSideWidget = nullptr;
    QWidget* viewerLeftSideWidget = nullptr;
    QGridLayout* leftSideLayout = nullptr;
    QGridLayout* viewerLeftSideLayout = nullptr;
    QGroupBox* microscopeGroupBox = nullptr;
    QGroupBox* openSaveGroupBox = nullptr;
    QInteractiveToolButton* loadButton = nullptr;
    QInteractiveToolButton* saveButton = nullptr;
    QInteractiveToolButton* exportButton = nullptr;
    QInteractiveToolButton* viewerLoadButton = nullptr;
    QInteractiveToolButton* viewerSaveButton = nullptr;
    QInteractiveToolButton* viewerExportButton = nullptr;
};

/// The bottom area's time panel and time line, around the acquisition information.
struct SarnikMainWindow::TimeLinePanel
{
    QITimeLine* timeLine = nullptr;
    QTimePanel* timePanel = nullptr;
    QFrame* bottomSeparator1 = nullptr;
    QFrame* bottomSeparator2 = nullptr;
};

/// The tips over the 2D view, the 3D view, the panel view and the sphere.
struct SarnikMainWindow::HelpFrames
{
    QHelpFrame* helpFrame2D = nullptr;
    QHelpFrame* helpFrame3D = nullptr;
    QHelpFrame* helpFramePanel = nullptr;
    QHelpFrame* helpFrameSphere = nullptr;
};

/// The menu bar, its menus and the window's actions.
struct SarnikMainWindow::Menus
{
    QFancyMenuBar* fancyMenuBar = nullptr;
    QMenu* microscopeMenu = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* saveMenu = nullptr;
    QMenu* stainMenu = nullptr;
    QMenu* menu2D = nullptr;
    QMenu* menu3D = nullptr;
    QMenu* modeMenu = nullptr;
    QMenu* postProcessingMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* optionsAction = nullptr;
    QAction* loadAction = nullptr;
    QAction* save3DAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* processPendingAction = nullptr;
    QAction* save4DAction = nullptr;
    QAction* loadStainsAction = nullptr;
    QAction* saveStainsAction = nullptr;
    QAction* deleteStainsAction = nullptr;
    QAction* screenshot2DAction = nullptr;
    QAction* screenshot3DAction = nullptr;
    QAction* recordMovieAction = nullptr;
    QAction* viewerAction = nullptr;
    QAction* colorMapStainingAction = nullptr;
    QAction* rawProcessedAction = nullptr;
    QAction* tipsAction = nullptr;
    QAction* manualAction = nullptr;
    QAction* moreDataAction = nullptr;
    QAction* feedbackAction = nullptr;
    QAction* quoteAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* loggerAction = nullptr;
    QAction* postProcessingAction = nullptr;
};

/// A message box of the frameless window: no parent, above everything, run after it showed.
int runBox(QMessageBox& box);

/// A path as the window's boxes show it.
QString pathText(const boost::filesystem::path& path);

} // namespace zv::sarnikui
