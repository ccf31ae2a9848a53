#include "sarnikui/widgets/QRIBackgroundDialog.h"

#include "sarnikui/widgets/MountingMediumInputForm.h"

#include <definitions/fluo/FluoParameters.h>
#include <gui/WidgetStateStoring.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv::sarnikui {

QRIBackgroundDialog::QRIBackgroundDialog(std::vector<FluoChannel> channels, QWidget* parent)
    : QDialog(parent), m_channels(std::move(channels))
{
    setWindowIcon(QIcon(":/logo.png"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName("RISettings");
    setWindowTitle(tr("Single Shot"));
    resize(919, 325);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_3");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QVBoxLayout();
    body->setObjectName("verticalLayout_2");
    body->setContentsMargins(11, 0, 11, 11);
    outer->addLayout(body);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout");
    body->addLayout(row);

    auto* mediumGroup = new QGroupBox(tr("Refractive index"), this);
    mediumGroup->setObjectName("mountingMediumGroupBox");
    row->addWidget(mediumGroup);
    auto* mediumLayout = new QVBoxLayout(mediumGroup);
    mediumLayout->setObjectName("verticalLayout");
    m_acquireRI = new QCheckBox(tr("Acquire Refractive Index"), mediumGroup);
    m_acquireRI->setObjectName("acquireRefractiveIndexCheckBox");
    m_acquireRI->setChecked(true);
    mediumLayout->addWidget(m_acquireRI);
    m_mediumForm = new MountingMediumInputForm(mediumGroup);
    m_mediumForm->setObjectName("mountingMediumInputForm");
    mediumLayout->addWidget(m_mediumForm);
    m_forceCalibration = new QCheckBox(tr("Force calibration"), mediumGroup);
    m_forceCalibration->setObjectName("forceCalibrationCheckBox");
    mediumLayout->addWidget(m_forceCalibration);

    auto* fluoGroup = new QGroupBox(tr("Fluorescence channels"), this);
    fluoGroup->setObjectName("fluoGroupBox");
    row->addWidget(fluoGroup);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttonBox->setObjectName("buttonBox");
    body->addWidget(m_buttonBox);

    if (m_channels.empty()) {
        row->removeWidget(fluoGroup);
        delete fluoGroup;
    } else {
        auto* fluoLayout = new QVBoxLayout(fluoGroup);
        for (const FluoChannel& channel : m_channels) {
            const QString name = QString::fromStdString(fluoChannelDisplayName(channel));
            auto* box = new QCheckBox(name, fluoGroup);
            box->setObjectName(name);
            fluoLayout->addWidget(box);
            m_channelBoxes.append(box);
        }
    }

    connect(m_buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &QRIBackgroundDialog::onOkClicked);
    connect(m_buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &QRIBackgroundDialog::onCancelClicked);
    connect(m_acquireRI, &QCheckBox::clicked, m_mediumForm, &QWidget::setEnabled);

    WidgetStateStoring::read(this, WidgetStateStoring::SARNIKUI);
    m_mediumForm->initialise();
    adjustSize();
}

QRIBackgroundDialog::~QRIBackgroundDialog() = default;

void QRIBackgroundDialog::onOkClicked()
{
    FluoParametersList fluorescence;
    for (qsizetype i = 0; i < m_channelBoxes.size(); ++i) {
        if (m_channelBoxes.at(i)->isChecked())
            fluorescence.push_back(FluoParameters(m_channels.at(static_cast<std::size_t>(i)), 1,
                                                  FluoParameters::Seconds(0.001), 0, 0, DistanceMicrometres(0.0)));
    }
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.001), 1, -1, m_acquireRI->isChecked() ? 1 : 0,
                                       m_mediumForm->mediumName().toStdString(), RIType(m_mediumForm->mediumRI()),
                                       m_forceCalibration->isChecked(), fluorescence, boost::filesystem::path());
    emit dialogOk(settings);
    WidgetStateStoring::store(this, WidgetStateStoring::SARNIKUI);
    accept();
}

void QRIBackgroundDialog::onCancelClicked()
{
    reject();
}

} // namespace zv::sarnikui
