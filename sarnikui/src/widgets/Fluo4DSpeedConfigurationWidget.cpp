#include "sarnikui/widgets/Fluo4DSpeedConfigurationWidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zv::sarnikui {

Fluo4DSpeedConfigurationWidget::Fluo4DSpeedConfigurationWidget(FluoChannel channel, QWidget* parent)
    : QWidget(parent), m_channel(channel)
{
    resize(235, 31);
    setWindowTitle(tr("Form"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout");
    outer->addLayout(row);
    m_checkBox = new QCheckBox(this);
    m_checkBox->setObjectName("checkBox");
    row->addWidget(m_checkBox);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* every = new QLabel(tr("every"), this);
    every->setObjectName("label");
    row->addWidget(every);
    m_spinBox = new QSpinBox(this);
    m_spinBox->setObjectName("spinBox");
    m_spinBox->setEnabled(false);
    m_spinBox->setRange(1, 99);
    row->addWidget(m_spinBox);
    auto* frame = new QLabel(tr("frame"), this);
    frame->setObjectName("label_2");
    row->addWidget(frame);

    m_checkBox->setText(QString::fromStdString(fluoChannelDisplayName(channel)));
    connect(m_checkBox, &QCheckBox::toggled, m_spinBox, &QWidget::setEnabled);
    connect(m_checkBox, &QCheckBox::clicked, this, &Fluo4DSpeedConfigurationWidget::channelToggled);
    connect(m_spinBox, &QSpinBox::valueChanged, this, &Fluo4DSpeedConfigurationWidget::channelFrequencyChanged);
    setObjectName(QString::fromStdString(fluoChannelToString(channel)) + "Fluo4DSpeedConfigurationWidget");
}

Fluo4DSpeedConfigurationWidget::~Fluo4DSpeedConfigurationWidget() = default;

int Fluo4DSpeedConfigurationWidget::fireEach() const
{
    return m_spinBox->value();
}

bool Fluo4DSpeedConfigurationWidget::isChecked() const
{
    return m_checkBox->isChecked();
}

} // namespace zv::sarnikui
