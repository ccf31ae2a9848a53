#include "sarnikui/widgets/QFluoSetupDialog.h"

#include "sarnikui/widgets/FluoImageViewer.h"
#include "sarnikui/widgets/QFluoSetupTabWidget.h"

#include "ui_QFluoSetupDialog.h"

#include <gui/WidgetStateStoring.h>

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace zv::sarnikui {
namespace {

const char* const STYLE = "QTabWidget::pane {background-color: #deeff7; border: 1px solid #23282b; } "
                          "QTabBar::tab { background: #deeff7;} QTabBar::tab:last { margin-left: 30px; }";
const char* const WHITE_LIGHT = "White Light";

/// Whether the user chose to go on although some channels were not set up.
bool confirmIncompleteSetUp()
{
    QMessageBox box;
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QFluoSetupDialog::tr("Closing Fluorescence setup"));
    box.setText(QFluoSetupDialog::tr("Some channels have not been set up"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Ignore);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec() == QMessageBox::Ignore;
}

} // namespace

QFluoSetupDialog::QFluoSetupDialog(const QList<FluoChannel>& requested, const std::vector<FluoChannel>& offered,
                                   QWidget* parent)
    : QDialog(parent), ui(new Ui::QFluoSetupDialog), channelSetUp(static_cast<qsizetype>(offered.size()), false),
      channels(offered)
{
    setWindowFlags(Qt::CustomizeWindowHint);
    setObjectName("FluoSetupDialog");
    ui->setupUi(this);
    setUpdatesEnabled(false);
    setStyleSheet(STYLE);

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QFluoSetupDialog::onOkPressed);
    // Cancel closes (which rejects) first, then stops the live view.
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QFluoSetupDialog::stopFluoSettings);

    // A requested channel enables the first offered tab of that channel only.
    std::vector<bool> marked(channels.size(), false);
    for (const FluoChannel& channel : requested)
        for (std::size_t i = 0; i < channels.size(); ++i)
            if (channels[i] == channel && !marked[i]) {
                marked[i] = true;
                break;
            }

    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int index = static_cast<int>(i);
        // A channel that is not requested needs no set-up.
        channelSetUp[index] = !marked[i];
        auto* tab = new QFluoSetupTabWidget(channels[i], ui->tabWidget);
        const QString displayName = QString::fromStdString(fluoChannelDisplayName(channels[i]));
        tab->setObjectName(displayName);
        ui->tabWidget->insertTab(index, tab, displayName);
        ui->tabWidget->setTabEnabled(index, marked[i]);
        connect(tab, &QFluoSetupTabWidget::acquireSingleshot, this, &QFluoSetupDialog::onAcquireSingleshotRequested);
        connect(tab, &QFluoSetupTabWidget::toggleAcquire, this, &QFluoSetupDialog::onAcquireToggled);
        connect(tab, &QFluoSetupTabWidget::intensityChanged, this, &QFluoSetupDialog::intensitySliderChanged);
        connect(tab, &QFluoSetupTabWidget::exposureChanged, this, &QFluoSetupDialog::exposureSliderChanged);
        connect(tab, &QFluoSetupTabWidget::gainChanged, this, &QFluoSetupDialog::gainSliderChanged);
    }
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (marked[i]) {
            ui->tabWidget->setCurrentIndex(static_cast<int>(i));
            channelSetUp[static_cast<int>(i)] = true;
            break;
        }

    auto* whiteLight = new QWidget();
    whiteLight->setObjectName(WHITE_LIGHT);
    auto* whiteLightLayout = new QGridLayout(whiteLight);
    whiteLightLayout->addWidget(
        new QLabel(tr("White Light helps you to find your region of interest and to set the focus."), whiteLight));
    const int whiteLightIndex = ui->tabWidget->addTab(whiteLight, WHITE_LIGHT);
    ui->tabWidget->setTabEnabled(whiteLightIndex, true);

    // Five tabs of the look's width would not fit the dialog: they would hide behind scroll arrows.
    ui->tabWidget->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 8ex; }"));

    // Only now: building the tabs is no change of the user's.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &QFluoSetupDialog::channelTabChanged);

    // Restoring the tabs' values fires their change signals, before anybody listens.
    WidgetStateStoring::read(this, WidgetStateStoring::SARNIKUI);

    setUpdatesEnabled(true);
    clearViewer();
}

QFluoSetupDialog::~QFluoSetupDialog()
{
    delete ui;
}

FluoImageViewer* QFluoSetupDialog::viewer() const
{
    return ui->viewer;
}

QFluoSetupTabWidget* QFluoSetupDialog::channelTab(int index) const
{
    if (index < 0 || index >= static_cast<int>(channels.size()))
        return nullptr;
    return qobject_cast<QFluoSetupTabWidget*>(ui->tabWidget->widget(index));
}

FluoParameters QFluoSetupDialog::tabParameters(int index) const
{
    const QFluoSetupTabWidget* tab = channelTab(index);
    return FluoParameters(tab->getChannel(), 1, FluoParameters::Seconds(tab->getExposure() / 1000.0), tab->getGain(),
                          tab->getIntensity(), DistanceMicrometres(0.0));
}

void QFluoSetupDialog::clearViewer()
{
    const uchar black = 0;
    ui->viewer->newImage(&black, 1, 1);
}

void QFluoSetupDialog::intensitySliderChanged(int /*position*/)
{
    // Whatever changed, the parameters are those of the current tab.
    if (channelTab(ui->tabWidget->currentIndex()))
        emit fluoParamsChanged(tabParameters(ui->tabWidget->currentIndex()));
}

void QFluoSetupDialog::exposureSliderChanged(int /*value*/)
{
    if (channelTab(ui->tabWidget->currentIndex()))
        emit fluoParamsChanged(tabParameters(ui->tabWidget->currentIndex()));
}

void QFluoSetupDialog::gainSliderChanged(int /*position*/)
{
    if (channelTab(ui->tabWidget->currentIndex()))
        emit fluoParamsChanged(tabParameters(ui->tabWidget->currentIndex()));
}

void QFluoSetupDialog::onAcquireToggled(bool on)
{
    if (!on) {
        emit stopFluoSettings();
        return;
    }
    const int current = ui->tabWidget->currentIndex();
    // No live view of a channel that was not requested.
    if (!channelTab(current) || !ui->tabWidget->isTabEnabled(current))
        return;
    channelSetUp[current] = true;
    const FluoParameters parameters = tabParameters(current);
    emit fluoParamsChanged(parameters);
    emit startFluoSettings(parameters);
}

void QFluoSetupDialog::onAcquireSingleshotRequested()
{
    if (channelTab(ui->tabWidget->currentIndex()))
        emit acquireSingleShot(tabParameters(ui->tabWidget->currentIndex()));
}

void QFluoSetupDialog::channelTabChanged(int value)
{
    if (channelTab(value)) {
        // A live channel tab that was left has switched itself off already (its hide event).
        if (whiteLightLive) {
            whiteLightLive = false;
            emit stopWL();
        }
        clearViewer();
    } else if (value >= 0 && ui->tabWidget->widget(value)
               && ui->tabWidget->widget(value)->objectName() == WHITE_LIGHT) {
        whiteLightLive = true;
        emit startWL();
    }
}

void QFluoSetupDialog::onNewFluoImage(framedata::FluoImage img)
{
    ui->viewer->newImage(img.data(), img.dims()[1], img.dims()[0]);
    update();
}

void QFluoSetupDialog::onNewWhiteLightImage(framedata::WhiteLight img)
{
    ui->viewer->newImage(img.data(), img.dims()[1], img.dims()[0]);
    update();
}

void QFluoSetupDialog::onOkPressed()
{
    const bool allSetUp = std::all_of(channelSetUp.begin(), channelSetUp.end(), [](bool done) { return done; });
    if (!allSetUp && !confirmIncompleteSetUp())
        return;
    FluoParametersList list;
    for (int i = 0; i < static_cast<int>(channels.size()); ++i)
        if (ui->tabWidget->isTabEnabled(i))
            list.push_back(tabParameters(i));
    if (whiteLightLive)
        emit stopWL();
    else
        emit stopFluoSettings();
    emit dialogOk(list);
    WidgetStateStoring::store(this, WidgetStateStoring::SARNIKUI);
    accept();
}

} // namespace zv::sarnikui
