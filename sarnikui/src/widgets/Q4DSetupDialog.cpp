#include "sarnikui/widgets/Q4DSetupDialog.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/Fluo4DSpeedConfigurationWidget.h"
#include "sarnikui/widgets/MountingMediumInputForm.h"

#include <definitions/fluo/FluoParameters.h>
#include <gui/WidgetStateStoring.h>
#include <zvtools/Exception.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <spdlog/logger.h>

#include <string>
#include <utility>

namespace zv::sarnikui {
namespace {

struct UserError : ZVError
{
    UserError(const std::string& problem, const std::string& userAction)
        : ZVError(Warning, problem, userAction, std::string(), {Ok})
    {
    }
};

void showInvalidConfiguration(QWidget* /*dialog*/, const std::string& message)
{
    QMessageBox box;
    box.setWindowFlags(Qt::WindowStaysOnTopHint);
    box.setIcon(QMessageBox::Warning);
    box.setText(QObject::tr("Invalid configuration."));
    box.setInformativeText(QString::fromStdString(message));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

/// The max-speed mode takes the refractive index alone, one frame a hologram set: the shortest
/// measurement is its frame's time.
QString maxSpeedLabel(std::chrono::duration<double> frame)
{
    if (!(frame.count() > 0.0))
        return QObject::tr("Max Speed Mode");
    return QObject::tr("Max Speed Mode (%1s/frame)").arg(QString::number(frame.count(), 'g', 3));
}

QSpacerItem* horizontalSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSpacerItem* verticalSpacer()
{
    return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

template <typename T>
T* named(T* object, const char* name)
{
    object->setObjectName(name);
    return object;
}

/// A row of spin boxes, each followed by its unit label, after an expanding spacer.
QHBoxLayout* timeRow(const char* name, QWidget* parent, const std::vector<std::pair<QSpinBox**, const char*>>& fields,
                     const std::vector<std::pair<const char*, QString>>& labels)
{
    auto* row = named(new QHBoxLayout(), name);
    row->setSpacing(0);
    row->addItem(horizontalSpacer());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        *fields[i].first = named(new QSpinBox(parent), fields[i].second);
        row->addWidget(*fields[i].first);
        row->addWidget(named(new QLabel(labels[i].second, parent), labels[i].first));
    }
    return row;
}

} // namespace

ZVError makeNothingToAcquireError()
{
    return UserError("err.4.2 Nothing to acquire",
                     "You must select at least Refractive Index or one Fluorescence channel.");
}

ZVError makeMeasurementEachTimeError()
{
    return UserError("err.4.2 Not valid acquisition settings",
                     "At least one measurement (Fluo or RI) must be performed each time");
}

ZVError makeAcquisitionSpeedError(int minimumPeriodMs)
{
    return UserError("err.4.2 Invalid acquisition speed",
                     "The selected acquisition speed is too fast given the configured channels. Minimum acquisition "
                     "speed given your settings would be "
                         + std::to_string(minimumPeriodMs) + "ms.");
}

Q4DSetupDialog::Q4DSetupDialog(const std::vector<FluoChannel>& channels,
                               std::chrono::duration<double> minimumMeasurementDuration, QWidget* parent)
    : QDialog(parent), minimumPeriodMs(minimumMeasurementDuration.count() * 1000.0)
{
    setWindowIcon(QIcon(":/logo.png"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName("RISettings");
    setWindowTitle(tr("Time Lapse"));
    resize(837, 307);

    auto* top = named(new QVBoxLayout(this), "verticalLayout");
    auto* global = named(new QHBoxLayout(), "globalLayout");
    global->setContentsMargins(1, 1, 1, 1);
    top->addLayout(global);

    // Tempo and finish condition.
    auto* timeColumn = named(new QVBoxLayout(), "verticalLayout_4");
    timeColumn->setSpacing(0);
    global->addLayout(timeColumn);
    auto* tempo = named(new QGroupBox(tr("Main Tempo"), this), "mainTempoGroupBox");
    auto* tempoLayout = new QVBoxLayout(tempo);
    m_maxSpeed = named(new QRadioButton(maxSpeedLabel(minimumMeasurementDuration), tempo), "maxSpeed");
    m_maxSpeed->setChecked(true);
    m_customSpeed = named(new QRadioButton(tr("Best Quality Mode with one frame every:"), tempo), "customSpeed");
    tempoLayout->addWidget(m_maxSpeed);
    tempoLayout->addWidget(m_customSpeed);
    tempoLayout->addLayout(timeRow("horizontalLayout_6", tempo,
                                   {{&m_riFireEachHours, "riFireEachHours"},
                                    {&m_riFireEachMinutes, "riFireEachMinutes"},
                                    {&m_riFireEachSeconds, "riFireEachSeconds"}},
                                   {{"label_3", tr("H")}, {"label_4", tr("M")}, {"label_8", tr("S")}}));
    timeColumn->addWidget(tempo);
    auto* finish = named(new QGroupBox(tr("Finish Condition"), this), "finishConditionGroupBox");
    auto* finishLayout = new QVBoxLayout(finish);
    m_manualStop = named(new QRadioButton(tr("Manual Stop"), finish), "manualStop");
    m_manualStop->setChecked(true);
    m_automaticStop = named(new QRadioButton(tr("Automatic Stop after"), finish), "automaticStop");
    finishLayout->addWidget(m_manualStop);
    finishLayout->addWidget(m_automaticStop);
    finishLayout->addLayout(
        timeRow("horizontalLayout_5", finish,
                {{&m_stopAfterDays, "stopAfterDays"},
                 {&m_stopAfterHours, "stopAfterHours"},
                 {&m_stopAfterMinutes, "stopAfterMinutes"},
                 {&m_stopAfterSeconds, "stopAfterSeconds"}},
                {{"label", tr("D")}, {"label_5", tr("H")}, {"label_6", tr("M")}, {"label_7", tr("S")}}));
    timeColumn->addWidget(finish);
    timeColumn->addItem(verticalSpacer());
    global->addLayout(named(new QHBoxLayout(), "horizontalLayout_7"));

    // Refractive index.
    auto* riColumn = named(new QVBoxLayout(), "verticalLayout_5");
    global->addLayout(riColumn);
    auto* riGroup = named(new QGroupBox(tr("Refractive Index"), this), "riIndexGroupBox");
    auto* riLayout = new QVBoxLayout(riGroup);
    auto* rate = named(new QHBoxLayout(), "acquireFrequencyLayout");
    m_riAcquire = named(new QCheckBox(tr("Acquire"), riGroup), "riAcquire");
    m_riAcquire->setChecked(true);
    rate->addWidget(m_riAcquire);
    rate->addWidget(named(new QLabel(tr("every"), riGroup), "label_2"));
    m_riSpeedInput = named(new QSpinBox(riGroup), "riSpeedInput");
    m_riSpeedInput->setRange(1, 99);
    m_riSpeedInput->setValue(1);
    rate->addWidget(m_riSpeedInput);
    rate->addWidget(named(new QLabel(tr("frame"), riGroup), "label_9"));
    riLayout->addLayout(rate);
    m_mediumForm = named(new MountingMediumInputForm(riGroup), "riMountingMediumForm");
    riLayout->addWidget(m_mediumForm);
    m_forceCalibration = named(new QCheckBox(tr("Force calibration"), riGroup), "forceCalibrationCheckBox");
    riLayout->addWidget(m_forceCalibration);
    riColumn->addWidget(riGroup);
    riColumn->addItem(verticalSpacer());

    // Fluorescence.
    auto* fluoLayout = named(new QVBoxLayout(), "fluoLayout");
    global->addLayout(fluoLayout);
    m_fluoGroup = named(new QGroupBox(tr("Fluorescence"), this), "fluoGroup");
    m_fluoGroup->setEnabled(false);
    auto* fluoOuter = named(new QVBoxLayout(m_fluoGroup), "verticalLayout_12");
    auto* fluoContainer = named(new QVBoxLayout(), "fluoContainer");
    fluoOuter->addLayout(fluoContainer);
    fluoLayout->addWidget(m_fluoGroup);
    fluoLayout->addItem(verticalSpacer());

    auto* buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    top->addWidget(buttonBox);

    bool riRowHidden = false;
    if (channels.empty()) {
        fluoLayout->removeWidget(m_fluoGroup);
        delete m_fluoGroup;
        m_fluoGroup = nullptr;
        global->removeItem(fluoLayout);
        delete fluoLayout;
        while (QLayoutItem* item = rate->takeAt(0)) {
            if (QWidget* widget = item->widget())
                widget->hide();
            delete item;
        }
        riLayout->removeItem(rate);
        delete rate;
        riRowHidden = true;
    } else {
        for (const FluoChannel& channel : channels) {
            auto* row = new Fluo4DSpeedConfigurationWidget(channel, this);
            fluoWidgets.append(row);
            fluoContainer->addWidget(row);
        }
        connect(m_customSpeed, &QRadioButton::toggled, m_fluoGroup, &QWidget::setEnabled);
    }
    connect(m_riAcquire, &QCheckBox::toggled, m_riSpeedInput, &QWidget::setEnabled);
    connect(m_riAcquire, &QCheckBox::toggled, m_mediumForm, &QWidget::setEnabled);
    connect(m_riAcquire, &QCheckBox::toggled, m_forceCalibration, &QWidget::setEnabled);

    WidgetStateStoring::read(this, WidgetStateStoring::SARNIKUI);
    if (riRowHidden) {
        m_riAcquire->setChecked(true);
        m_riSpeedInput->setValue(1);
    }
    m_mediumForm->init();

    connect(buttonBox, &QDialogButtonBox::accepted, this, &Q4DSetupDialog::acceptSettings);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_riAcquire, &QCheckBox::toggled, this, &Q4DSetupDialog::onCheckBoxToggled);
    for (QSpinBox* box : {m_riFireEachSeconds, m_riFireEachMinutes, m_riFireEachHours})
        connect(box, &QSpinBox::valueChanged, this, &Q4DSetupDialog::setCustomSpeed);
    for (QSpinBox* box : {m_stopAfterSeconds, m_stopAfterMinutes, m_stopAfterHours, m_stopAfterDays})
        connect(box, &QSpinBox::valueChanged, m_automaticStop, [this] { m_automaticStop->setChecked(true); });
    adjustSize();
}

Q4DSetupDialog::~Q4DSetupDialog() = default;

void Q4DSetupDialog::setCheck(Check check)
{
    m_check = std::move(check);
}

void Q4DSetupDialog::onCheckBoxToggled(bool checked)
{
    m_mediumForm->setEnabled(checked);
    m_riSpeedInput->setEnabled(checked);
}

void Q4DSetupDialog::setCustomSpeed()
{
    m_customSpeed->setChecked(true);
}

void Q4DSetupDialog::acceptSettings()
{
    try {
        const AcquisitionSettings settings = buildSettings();
        if (m_check && !m_check(settings))
            return;
        emit dialogOk(settings);
        WidgetStateStoring::store(this, WidgetStateStoring::SARNIKUI);
        accept();
    } catch (const InvalidArgument& error) {
        showInvalidConfiguration(this, error.what());
    }
}

AcquisitionSettings Q4DSetupDialog::buildSettings() const
{
    double periodMs = -1.0;
    std::vector<std::pair<std::string, int>> collected;
    if (m_customSpeed->isChecked()) {
        periodMs =
            (m_riFireEachMinutes->value() * 60.0 + m_riFireEachSeconds->value() + m_riFireEachHours->value() * 3600.0)
            * 1000.0;
        for (const Fluo4DSpeedConfigurationWidget* row : fluoWidgets)
            if (row->isChecked())
                collected.emplace_back(fluoChannelToString(row->channel()), row->fireEach());
    }
    int count = -1;
    if (m_automaticStop->isChecked()) {
        const double durationMs = (m_stopAfterDays->value() * 24.0 * 3600.0 + m_stopAfterHours->value() * 3600.0
                                   + m_stopAfterMinutes->value() * 60.0 + m_stopAfterSeconds->value())
                                  * 1000.0;
        const double countingPeriod = periodMs >= 3000.0 ? periodMs : minimumPeriodMs;
        count = static_cast<int>((durationMs + countingPeriod + 1.0) / countingPeriod);
        sarnikuiLogger()->debug("{}:{} measNumber = {}", "Q4DSetupDialog", __LINE__, count);
    }
    const int riFireEach = m_riAcquire->isChecked() ? m_riSpeedInput->value() : 0;
    FluoParametersList fluorescence;
    for (const auto& [key, fireEach] : collected)
        fluorescence.push_back(FluoParameters(fluoChannelFromString(key), fireEach, FluoParameters::Seconds(0.001), 0,
                                              0, DistanceMicrometres(0.0)));
    return AcquisitionSettings(AcquisitionSettings::Seconds(periodMs / 1000.0), count, -1, riFireEach,
                               m_mediumForm->currentName().toStdString(), RIType(m_mediumForm->currentRI()),
                               m_forceCalibration->isChecked(), fluorescence, boost::filesystem::path());
}

} // namespace zv::sarnikui
