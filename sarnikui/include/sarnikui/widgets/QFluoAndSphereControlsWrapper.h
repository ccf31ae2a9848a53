#pragma once

// The tabbed panel beside the 3D view: "3D Controls" (the orientation sphere and the two buttons
// that switch the view's axes and caption) and "Fluorescence" (one channel row per channel of the
// loaded acquisition), shown only once fluorescence images are displayed. It renders nothing and
// keeps no fluorescence data: its children's signals leave as its own.
//
// GUI thread only.

#include <algochain/StainColor.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>

#include <QList>
#include <QMap>
#include <QWidget>

#include <vtkMatrix4x4.h>

#include <vector>

namespace Ui {
class QFluoAndSphereControlsWrapper;
}

namespace zv::sarnikui {

class FluoControlForm;
class QVTKSphereControl;

class QFluoAndSphereControlsWrapper : public QWidget
{
    Q_OBJECT

public:
    QFluoAndSphereControlsWrapper(std::vector<FluoChannel> channels, QWidget* parent = nullptr);
    ~QFluoAndSphereControlsWrapper() override;

signals:
    void sendPlaneParams(double* OrigNormParams);
    void paramsChanged(StainColor color, int opacity, zv::FluoChannel channel);
    void sliderPressed();
    void sliderReleased();
    void toggleAxisVisibilityRequest(bool visible);
    void toggleCaptionVisibilityRequest(bool visible);

public slots:
    /// One enabled row per channel, in the vector's order, in place of every earlier row.
    void onArchiveLoaded(std::vector<FluoChannel> availableFluoChannels);
    /// Removes every row and the "Fluorescence" tab.
    void onArchiveClosed();
    /// Enables the rows of the channels with an image; shows (and the first time selects) the
    /// "Fluorescence" tab, or hides it when there is no image.
    void onNewFluoImagesDisplayed(FluoImagesMap fluoImages);
    void getPlaneParameters();
    void rotateSphere(vtkMatrix4x4* matrix);

private slots:
    void toggleAxisVisibility();
    void toggleCaptionVisibility();

private:
    void hideFluorescenceTab();
    void updateFluoControls(QList<FluoChannel> channels);
    void connectRow(FluoControlForm* row);
    void removeRows();

    Ui::QFluoAndSphereControlsWrapper* ui;
    QVTKSphereControl* sphereControl = nullptr;
    QMap<FluoChannel, FluoControlForm*> fluoForms;
    bool axesVisible = true;
    bool captionVisible = true;
};

} // namespace zv::sarnikui
