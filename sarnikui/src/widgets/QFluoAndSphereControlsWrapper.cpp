#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"

#include "ui_QFluoAndSphereControlsWrapper.h"

#include "sarnikui/widgets/ButtonTextWidth.h"
#include "sarnikui/widgets/FluoControlForm.h"
#include "sarnikui/widgets/QVTKSphereControl.h"

#include <QPushButton>
#include <QSettings>
#include <QTabBar>

namespace zv::sarnikui {

namespace {

const QString SHOW_AXES = QObject::tr("Show Axis && Cube");
const QString HIDE_AXES = QObject::tr("Hide Axis && Cube");
const QString SHOW_CAPTION = QObject::tr("Show Grid && Caption");
const QString HIDE_CAPTION = QObject::tr("Hide Grid && Caption");

} // namespace

QFluoAndSphereControlsWrapper::QFluoAndSphereControlsWrapper(std::vector<FluoChannel> channels, QWidget* parent)
    : QWidget(parent), ui(new Ui::QFluoAndSphereControlsWrapper)
{
    ui->setupUi(this);
    sphereControl = new QVTKSphereControl(this);
    ui->vtkSphereLayout->addWidget(sphereControl);
    connect(sphereControl, &QVTKSphereControl::sendPlaneParams, this, &QFluoAndSphereControlsWrapper::sendPlaneParams);

    for (FluoChannel channel : channels) {
        auto* row = new FluoControlForm(channel, ui->fluorescenceTab);
        fluoForms.insert(channel, row);
        row->setEnabled(false);
        ui->fluoControls->addWidget(row);
        connectRow(row);
    }
    hideFluorescenceTab();

    connect(ui->axesVisibility, &QPushButton::clicked, this, &QFluoAndSphereControlsWrapper::toggleAxisVisibility);
    connect(ui->captionVisibility, &QPushButton::clicked, this,
            &QFluoAndSphereControlsWrapper::toggleCaptionVisibility);

    // Written by the 3D view when it switches its decorations.
    QSettings settings;
    axesVisible = settings.value(QStringLiteral("3DWindow/AxesDisplay"), true).toBool();
    captionVisible = settings.value(QStringLiteral("3DWindow/TextDisplay"), true).toBool();
    ui->axesVisibility->setText(axesVisible ? HIDE_AXES : SHOW_AXES);
    ui->captionVisibility->setText(captionVisible ? HIDE_CAPTION : SHOW_CAPTION);
    // Both buttons as wide as their longest text: the look's width clips "Hide Grid & Caption".
    widenToTexts({ui->axesVisibility, ui->captionVisibility}, {SHOW_AXES, HIDE_AXES, SHOW_CAPTION, HIDE_CAPTION});
}

QFluoAndSphereControlsWrapper::~QFluoAndSphereControlsWrapper()
{
    delete ui;
}

void QFluoAndSphereControlsWrapper::connectRow(FluoControlForm* row)
{
    connect(row, &FluoControlForm::paramsChanged, this, &QFluoAndSphereControlsWrapper::paramsChanged);
    connect(row, &FluoControlForm::sliderPressed, this, &QFluoAndSphereControlsWrapper::sliderPressed);
    connect(row, &FluoControlForm::sliderReleased, this, &QFluoAndSphereControlsWrapper::sliderReleased);
}

void QFluoAndSphereControlsWrapper::removeRows()
{
    for (FluoControlForm* row : std::as_const(fluoForms)) {
        disconnect(row, &FluoControlForm::paramsChanged, this, &QFluoAndSphereControlsWrapper::paramsChanged);
        disconnect(row, &FluoControlForm::sliderPressed, this, &QFluoAndSphereControlsWrapper::sliderPressed);
        disconnect(row, &FluoControlForm::sliderReleased, this, &QFluoAndSphereControlsWrapper::sliderReleased);
        ui->fluoControls->removeWidget(row);
        row->deleteLater();
    }
    fluoForms.clear();
}

void QFluoAndSphereControlsWrapper::onArchiveLoaded(std::vector<FluoChannel> availableFluoChannels)
{
    removeRows();
    for (auto channel = availableFluoChannels.rbegin(); channel != availableFluoChannels.rend(); ++channel) {
        auto* row = new FluoControlForm(*channel, this);
        fluoForms.insert(*channel, row);
        row->setEnabled(true);
        ui->fluoControls->insertWidget(0, row);
        connectRow(row);
    }
}

void QFluoAndSphereControlsWrapper::onArchiveClosed()
{
    removeRows();
    hideFluorescenceTab();
}

void QFluoAndSphereControlsWrapper::onNewFluoImagesDisplayed(FluoImagesMap fluoImages)
{
    if (fluoImages.isEmpty()) {
        hideFluorescenceTab();
        return;
    }
    updateFluoControls(fluoImages.keys());
}

void QFluoAndSphereControlsWrapper::getPlaneParameters()
{
    sphereControl->getPlaneParameters();
}

void QFluoAndSphereControlsWrapper::rotateSphere(vtkMatrix4x4* matrix)
{
    sphereControl->rotateSphere(matrix);
}

void QFluoAndSphereControlsWrapper::toggleAxisVisibility()
{
    axesVisible = !axesVisible;
    ui->axesVisibility->setText(axesVisible ? HIDE_AXES : SHOW_AXES);
    emit toggleAxisVisibilityRequest(axesVisible);
}

void QFluoAndSphereControlsWrapper::toggleCaptionVisibility()
{
    captionVisible = !captionVisible;
    ui->captionVisibility->setText(captionVisible ? HIDE_CAPTION : SHOW_CAPTION);
    emit toggleCaptionVisibilityRequest(captionVisible);
}

void QFluoAndSphereControlsWrapper::hideFluorescenceTab()
{
    ui->tabWidget->removeTab(1);
    ui->tabWidget->tabBar()->hide();
}

void QFluoAndSphereControlsWrapper::updateFluoControls(QList<FluoChannel> channels)
{
    for (auto row = fluoForms.cbegin(); row != fluoForms.cend(); ++row)
        row.value()->setEnabled(channels.contains(row.key()));
    // The first images switch to the fluorescence page; later ones leave the user's page alone.
    if (ui->tabWidget->tabBar()->isHidden()) {
        ui->tabWidget->addTab(ui->fluorescenceTab, tr("Fluorescence"));
        ui->tabWidget->tabBar()->show();
        ui->tabWidget->setCurrentIndex(1);
    }
}

} // namespace zv::sarnikui
