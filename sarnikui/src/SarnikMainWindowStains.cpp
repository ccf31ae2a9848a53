// The main window's digital stains and its post-processing window: the display mode between the
// RI colour map and the stained view, drawing a new stain in the 2D view, the controls of the
// selected stain, stain files with the file name in the stain group's title, and the
// post-processing window made for the open file and thrown away when it closes.

#include "SarnikMainWindow_P.h"

#include "sarnikui/widgets/ButtonTextWidth.h"
#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"
#include "sarnikui/widgets/QIStainPicker.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QStainInfoDialog.h"
#include "sarnikui/widgets/QVTKImageWidget.h"
#include "sarnikui/widgets/postprocessing/Container.h"

#include <api/PostProcessingManager.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>
#include <gui/QInteractiveSlider.h>
#include <logging/Logger.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionComputables.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <set>

namespace zv::sarnikui {

namespace {

const char* const HIGHLIGHT_OPEN = "<font color=\"#95C10D\"><b>";
const char* const HIGHLIGHT_CLOSE = "</b></font>";

QString highlighted(const char* text)
{
    return QString::fromLatin1(HIGHLIGHT_OPEN) + QString::fromLatin1(text) + QString::fromLatin1(HIGHLIGHT_CLOSE);
}

} // namespace

// ---- display mode -----------------------------------------------------------------------------

void SarnikMainWindow::centreModeLabel(QPushButton* button, QLabel* label)
{
    label->adjustSize();
    label->move(button->rect().center() - label->rect().center());
    button->update();
}

void SarnikMainWindow::stainingModeChanged(NewStainsManager::Mode mode)
{
    const bool ri = mode == NewStainsManager::Mode::RI;
    if (views->vtkWidget)
        views->vtkWidget->toggleRIRendererActive(ri);
    controls->colorMapStainingLabel->setText(ri ? highlighted("Color Map") + QStringLiteral(" / Staining")
                                                : QStringLiteral("Color Map / ") + highlighted("Staining"));
    centreModeLabel(controls->colorMapStainingButton, controls->colorMapStainingLabel);
    for (QWidget* widget : {controls->overlaySlider, controls->opacitySlider, controls->edgeSoftnessSlider})
        widget->setVisible(standardMode && !ri);
    for (QWidget* widget :
         {static_cast<QWidget*>(controls->colorMapComboBox), static_cast<QWidget*>(controls->riDensitySlider),
          static_cast<QWidget*>(controls->invertColorMapCheckBox)})
        widget->setVisible(standardMode && ri);
    update_color_3D_toolbuttons(mode);
}

void SarnikMainWindow::update_color_3D_toolbuttons(NewStainsManager::Mode mode)
{
    bool white = true;
    if (mode == NewStainsManager::Mode::RI)
        white = (controls->colorMapComboBox->currentIndex() == 0) != controls->invertColorMapCheckBox->isChecked();
    const int value = white ? 255 : 0;
    const QString style =
        QStringLiteral("QWidget { background-color: rgb(%1, %2, %3)}").arg(value).arg(value).arg(value);
    for (QWidget* widget :
         {static_cast<QWidget*>(views->screenshot3DButton), static_cast<QWidget*>(views->record3DButton), views->bar3D})
        widget->setStyleSheet(style);
}

// ---- drawing a stain --------------------------------------------------------------------------

void SarnikMainWindow::startStainingMode(int id, QString name, QColor color)
{
    editedStain.name = name.toStdString();
    editedStain.id = id;
    editedStain.color = StainColor(static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                                   static_cast<unsigned char>(color.blue()));
    views->imageVisualization->startStainDrawingMode(color);
    stainPanel->panelView->startStaining(id, name, color);
    m_postProcessingManager.stainsManager().setMode(NewStainsManager::Mode::TwoD);
}

void SarnikMainWindow::endStainingMode(QList<std::array<int, 3>> stainingVoxelSet)
{
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    if (stains.mode() == NewStainsManager::Mode::RI)
        return;
    const bool keep = stainingVoxelSet.size() >= 2;
    {
        // A drawing that makes no stain (the slice view ends every drawing a second time with an
        // empty set) changes nothing that would need saving.
        std::optional<QSignalBlocker> quiet;
        if (!keep)
            quiet.emplace(stainPanel->panelView);
        stainPanel->panelView->stopStaining();
    }
    stainPanel->panelView->update();
    stains.setMode(NewStainsManager::Mode::ThreeD);
    if (keep) {
        try {
            stains.createStain(editedStain, stainingVoxelSet);
        } catch (const std::exception& e) {
            sarnikuiLogger()->warn("{}:{} The drawn stain was not made: {}", ZV_HERE, e.what());
        }
    }
    for (QIStainPicker* picker : pickerPanel->stainPickers)
        picker->endStainCreation(editedStain.id, keep);
}

// ---- selected stain ---------------------------------------------------------------------------

void SarnikMainWindow::onSelectedStainChanged(boost::optional<Stainwise> stain)
{
    publishedSelection = stain;
    if (stain) {
        selectedStainId = stain->id;
        set_active_sliders(*stain);
    } else {
        selectedStainId = -1;
        set_default_sliders();
    }
    set_selected_picker(stain);
    stainPanel->panelView->setSelectedStainId(selectedStainId);
}

void SarnikMainWindow::set_active_sliders(const Stainwise& stain)
{
    if (!stain.isVisible) {
        controls->opacitySlider->setDefault(false);
        controls->edgeSoftnessSlider->setDefault(false);
        return;
    }
    const QColor line(QString::fromStdString(stain.color.toHexString()));
    for (QInteractiveSlider* slider : {controls->opacitySlider, controls->edgeSoftnessSlider}) {
        slider->setDefault(true);
        slider->setLineColor(line);
    }
    controls->opacitySlider->setValue(static_cast<int>(stain.alpha * 100 + 0.5));
    controls->edgeSoftnessSlider->setValue(static_cast<int>(stain.hardness * 100 + 0.5));
}

void SarnikMainWindow::set_default_sliders()
{
    controls->opacitySlider->setDefault(false);
    controls->edgeSoftnessSlider->setDefault(false);
}

void SarnikMainWindow::set_selected_picker(const boost::optional<Stainwise>& stain)
{
    for (QIStainPicker* picker : pickerPanel->stainPickers) {
        if (picker->isEmpty())
            continue;
        if (stain && stain->id == picker->id())
            picker->setSelected(picker->id());
        else
            picker->setUnselected(picker->id());
    }
}

void SarnikMainWindow::set_default_pickers()
{
    for (QIStainPicker* picker : pickerPanel->stainPickers)
        picker->resetIfId(picker->id());
}

void SarnikMainWindow::setStainOpacity(int value)
{
    if (selectedStainId != -1)
        m_postProcessingManager.stainsManager().changeStainAlpha(selectedStainId, value);
}

void SarnikMainWindow::setStainHardness(int value)
{
    if (selectedStainId != -1)
        m_postProcessingManager.stainsManager().changeStainHardness(selectedStainId, value);
}

void SarnikMainWindow::onRequestStainInfo(int id)
{
    NewStainsManager* stains = &m_postProcessingManager.stainsManager();
    auto* dialog = new QStainInfoDialog(id, nullptr);
    dialog->setWindowTitle(QStringLiteral("Stain %1 Info Dialog").arg(id + 1));
    dialog->setWindowFlags(Qt::WindowStaysOnTopHint);
    connect(dialog, &QDialog::finished, dialog, [dialog](int) { dialog->deleteLater(); });
    connect(stains, &NewStainsManager::stainPropertiesChanged, dialog, &QStainInfoDialog::setStainProperties);
    connect(dialog, &QStainInfoDialog::colorChanged, dialog,
            [stains, id](QColor color) { stains->changeStainColor(id, StainColor(color.name().toStdString())); });
    connect(dialog, &QStainInfoDialog::nameChanged, dialog,
            [stains, id](QString name) { stains->changeStainName(id, name); });
    if (const auto properties = stains->stainProperties(id))
        dialog->setStainProperties(*properties);
    const QPoint cursor = QCursor::pos();
    dialog->move(cursor.x(), cursor.y() - dialog->height());
    dialog->open();
}

// ---- RI-gradient points -----------------------------------------------------------------------

void SarnikMainWindow::onGlowRIGradPoints(std::vector<std::pair<float, float>> points)
{
    stainPanel->panelView->setGlowPoints(std::move(points));
}

void SarnikMainWindow::onStainRIGradPoints(std::vector<std::pair<float, float>> points)
{
    stainPanel->panelView->drawStainPoints(std::move(points));
}

void SarnikMainWindow::onRIGradPoint(std::pair<float, float> point)
{
    stainPanel->panelView->setCursorPoint(point);
}

// ---- stain files ------------------------------------------------------------------------------

void SarnikMainWindow::openLoadStains()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open Data"), settings.getPathFromSettings(QStringLiteral("loadStains")),
                                     tr("Stain file (*.xml);;All files (*.*)"));
    if (chosen.isEmpty())
        return;
    openStainsXML(chosen);
    settings.setPathToSettings(QStringLiteral("loadStains"), chosen);
}

void SarnikMainWindow::openStainsXML(const QString& filenameXML)
{
    set_default_pickers();
    set_default_sliders();
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    const bool loaded = stains.loadStains(filenameXML);
    if (!loaded) {
        // The stains stay as they were: the pickers and sliders show them again.
        for (QIStainPicker* picker : pickerPanel->stainPickers)
            picker->onStainsChanged(publishedStains);
        onSelectedStainChanged(publishedSelection);
    }
    stains.setMode(NewStainsManager::Mode::ThreeD);
}

void SarnikMainWindow::stainsXmlLoaded(QString filenameXML)
{
    views->imageVisualization->stopStainDrawingMode();
    setStainFileName(QFileInfo(filenameXML).fileName());
    update();
    stainPanel->panelView->update();
}

bool SarnikMainWindow::openSaveStains()
{
    QString chosen = QFileDialog::getSaveFileName(this, tr("Save Stains"),
                                                  settings.getPathFromSettings(QStringLiteral("saveStains")),
                                                  tr("Document files (*.xml);;All files (*.*)"));
    if (chosen.isEmpty())
        return false;
    settings.setPathToSettings(QStringLiteral("saveStains"), chosen);
    if (!chosen.contains(QStringLiteral(".xml"), Qt::CaseInsensitive))
        chosen += QStringLiteral(".xml");
    m_postProcessingManager.stainsManager().saveStains(chosen);
    setStainFileName(QFileInfo(chosen).fileName());
    return true;
}

void SarnikMainWindow::openDeleteStains()
{
    QMessageBox box(QMessageBox::Question, QString(), tr("Do you want to delete all stains?"),
                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::Cancel);
    auto* afterSaving = qobject_cast<QPushButton*>(box.button(QMessageBox::YesToAll));
    afterSaving->setText(tr("Yes, but after saving"));
    // The look's fixed button width cut the text at both ends.
    widenToTexts({afterSaving}, {afterSaving->text()});
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.show();
    box.raise();
    box.activateWindow();
    const int answer = box.exec();
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    if (answer == QMessageBox::Yes)
        stains.deleteAllStains();
    else if (answer == QMessageBox::YesToAll && openSaveStains())
        stains.deleteAllStains();
}

void SarnikMainWindow::onInvalidStainsFile()
{
    m_userFeedback.showWarning(tr("Error opening the stains file."), tr("The file may be corrupted."), QString(),
                               QMessageBox::Ok);
}

void SarnikMainWindow::onStainsIncompatibilityRequestDeleteAll(bool deleteAll)
{
    if (!deleteAll) {
        m_userFeedback.showWarning(
            tr("Error loading the stains file."),
            tr("The stains can not be applied [out of range error].\nPlease open another stain file."), QString(),
            QMessageBox::Ok);
        return;
    }
    const int answer = m_userFeedback.showMessageBox(
        QMessageBox::Warning, tr("Error applying stains"),
        tr("The stains can not be applied [out of range error].\nThe stains will be removed.\nDo you want to save "
           "them before?"),
        QString(), {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes);
    // The stains cannot stay on this volume; a save the user cancelled keeps them until the user
    // has either saved or said No.
    if (answer == QMessageBox::Yes && !openSaveStains())
        return;
    m_postProcessingManager.stainsManager().deleteAllStains();
}

void SarnikMainWindow::setStainFileName(QString fileName)
{
    pickerPanel->stainGroupBox->setTitle(QStringLiteral("Stain Coloring ( ") + fileName + QStringLiteral(" ) "));
    pickerPanel->stainGroupBox->update();
    stainFileNameChanged(true);
}

void SarnikMainWindow::stainFileNameChanged(bool saved)
{
    QString title = pickerPanel->stainGroupBox->title();
    const int star = title.lastIndexOf(QLatin1Char('*'));
    if (saved && star >= 0) {
        title.remove(star, 1);
        pickerPanel->stainGroupBox->setTitle(title);
    } else if (!saved && star < 0) {
        pickerPanel->stainGroupBox->setTitle(title + QLatin1Char('*'));
    }
    pickerPanel->stainGroupBox->update();
}

void SarnikMainWindow::modifiedStainNeedsSaving()
{
    stainFileNameChanged(false);
}

// ---- post-processing window -------------------------------------------------------------------

void SarnikMainWindow::openPostProcessingWidget()
{
    if (!postProcessingContainer)
        setupPostProcessingContainer();
    if (!postProcessingContainer)
        return;
    postProcessingContainer->show();
    postProcessingContainer->raise();
}

void SarnikMainWindow::setupPostProcessingContainer()
{
    if (!frameAccessor)
        return;
    std::set<postpro::DetailedContentType> contents;
    try {
        const storage::AcquisitionIndex index = volfileManager().index();
        const storage::AcquisitionComputables& computables = index.computables();
        if (computables.hasRi().value())
            contents.insert({ContentType::RI, FluoChannel::INVALID});
        for (const auto& name : computables.availableChannels())
            contents.insert({ContentType::Fluo, fluoChannelFromString(name.value())});
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The open file's contents are unreadable: {}", ZV_HERE, e.what());
    }

    auto* container = new postpro::Container(m_postProcessingManager, nullptr);
    postProcessingContainer = container;
    const auto discard = [this] {
        if (!postProcessingContainer)
            return;
        postProcessingContainer->deleteLater();
        postProcessingContainer = nullptr;
    };
    connect(container, &postpro::Container::aboutToClose, container, discard);
    container->setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    container->hide();
    container->setContentSet(contents);
    // The slice on view, before the tools and the colour map let the displays run: their own
    // first slice may lie outside this volume.
    const NewStainsManager& stains = m_postProcessingManager.stainsManager();
    if (stains.numberOfSlices() > 0)
        emit container->zSliceChanged(stains.currentZ() - postprocessing::DisplayRI::BASE_SLICE);
    connect(frameAccessor.get(), &storage::FrameAccessor::archiveClosed, container, discard);
    connect(frameAccessor.get(), &QObject::destroyed, container, discard);
    if (views->fluoAndSphereControls)
        connect(views->fluoAndSphereControls, &QFluoAndSphereControlsWrapper::paramsChanged, container,
                &postpro::Container::fluoParamsChanged);
    connect(container, &postpro::Container::requestNewZSlice, this, &SarnikMainWindow::set_z_slice);
    container->setProcessingSet({postpro::Definitions::Histogram, postpro::Definitions::BackgroundSubtraction,
                                 postpro::Definitions::EdgePreservingFilter});
    container->setColorMap(colorMap);
    const auto [minimum, maximum] = globalRiMinMax();
    if (maximum > minimum)
        container->setGlobalRiMinMax(minimum, maximum);
    else
        sarnikuiLogger()->warn("{}:{} Max RI index {} is not larger than min {}", "SarnikMainWindow", __LINE__, maximum,
                               minimum);
}

void SarnikMainWindow::postProcessingApplied(bool value)
{
    controls->rawProcessedLabel->setText(value ? QStringLiteral("Raw / ") + highlighted("Processed")
                                               : highlighted("Raw") + QStringLiteral(" / Processed"));
    centreModeLabel(controls->rawProcessedButton, controls->rawProcessedLabel);
}

} // namespace zv::sarnikui
