#include "sarnikui/widgets/QMicroscopeOptions.h"

#include "sarnikui/LogAndThrow.h"

#include <acquisition/Api.h>
#include <definitions/fluo/FluoChannel.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <spdlog/logger.h>

namespace zv::sarnikui {
namespace {

/// The display name of a channel's stored name; a name of no channel as it is.
QString channelDisplayName(const std::string& stored)
{
    for (const FluoChannel channel : getAllFluoChannels())
        if (fluoChannelToString(channel) == stored)
            return QString::fromStdString(fluoChannelDisplayName(channel));
    return QString::fromStdString(stored);
}

} // namespace

QMicroscopeOptions::QMicroscopeOptions(acquisition::Api* api) : QDialog(nullptr), m_api(api)
{
    setWindowIcon(QIcon(":/logo.png"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName("MicroscopeOptions");
    setWindowTitle(tr("Microscope Options"));
    resize(353, 363);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    grid->setContentsMargins(6, 0, 2, 6);
    m_fluoChannelSettings = new QGroupBox(tr("Fluo channels"), this);
    m_fluoChannelSettings->setObjectName("fluoChannelSettings");
    m_fluoChannelSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    QFont bold = m_fluoChannelSettings->font();
    bold.setPointSize(10);
    bold.setWeight(QFont::Bold);
    m_fluoChannelSettings->setFont(bold);
    auto* fluoLayout = new QVBoxLayout(m_fluoChannelSettings);
    fluoLayout->setObjectName("verticalLayout");
    m_selectChannelConfiguration = new QComboBox(m_fluoChannelSettings);
    m_selectChannelConfiguration->setObjectName("selectChannelConfiguration");
    m_selectChannelConfiguration->setToolTip(
        tr("Please select the configuration matching your fluorescence module if applicable"));
    fluoLayout->addWidget(m_selectChannelConfiguration);
    auto* configurationBox = new QGroupBox(tr("Channel configuration"), m_fluoChannelSettings);
    configurationBox->setObjectName("groupBox_2");
    QFont small = configurationBox->font();
    small.setPointSize(8);
    configurationBox->setFont(small);
    fluoLayout->addWidget(configurationBox);
    auto* configurationLayout = new QHBoxLayout(configurationBox);
    configurationLayout->setObjectName("horizontalLayout_5");
    m_channelDescription = new QGridLayout();
    m_channelDescription->setObjectName("channelDescription");
    configurationLayout->addLayout(m_channelDescription);
    configurationLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addWidget(m_fluoChannelSettings, 1, 0);

    m_noOptionsLabel = new QLabel(tr("No options available"), this);
    m_noOptionsLabel->setObjectName("noOptionsLabel");
    m_noOptionsLabel->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_noOptionsLabel, 2, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0);

    auto* lines = new QGridLayout();
    lines->setObjectName("gridLayout_2");
    auto* labelForMS = new QLabel(tr("Motorised Stage:"), this);
    labelForMS->setObjectName("labelForMS");
    lines->addWidget(labelForMS, 0, 0);
    m_labelMS = new QLabel(tr("Connecting..."), this);
    m_labelMS->setObjectName("labelMS");
    lines->addWidget(m_labelMS, 0, 1);
    auto* labelForSN = new QLabel(tr("Microscope S/N:"), this);
    labelForSN->setObjectName("labelForSN");
    lines->addWidget(labelForSN, 1, 0);
    m_microscopeSN = new QLabel(tr("No microscope connected"), this);
    m_microscopeSN->setObjectName("microscopeSN");
    lines->addWidget(m_microscopeSN, 1, 1);
    grid->addLayout(lines, 6, 0);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    m_buttonBox->setObjectName("buttonBox");
    grid->addWidget(m_buttonBox, 13, 0);
    connect(m_buttonBox, &QDialogButtonBox::clicked, this, &QMicroscopeOptions::onActionButton);
}

QMicroscopeOptions::~QMicroscopeOptions() = default;

void QMicroscopeOptions::addApiConnections()
{
    connect(m_api, &acquisition::Api::morvaneDescriptionChanged, this, &QMicroscopeOptions::onDescription);
    connect(m_api, &acquisition::Api::morvaneCapabilitiesChanged, this, &QMicroscopeOptions::onCapabilities);
}

void QMicroscopeOptions::onDescription(zv::MicroscopeDescription description)
{
    m_microscopeSN->setText(QString::fromStdString(description.serial().value()));
}

void QMicroscopeOptions::onCapabilities(zv::devices::CapabilitiesDescription capabilities)
{
    m_filtersPerConfiguration.clear();
    const auto& configurations = capabilities.availableFluoFilters();
    for (std::size_t i = 0; i < configurations.size(); ++i) {
        QStringList filters;
        const auto& names = configurations[i].fluoFilters();
        // The module reports the channels' stored names; users read the names every other
        // dialog shows.
        for (std::size_t j = 0; j < names.size(); ++j)
            filters << channelDisplayName(names[j].value());
        m_filtersPerConfiguration.append(filters);
    }
    m_selectChannelConfiguration->clear();
    const bool hasModule = capabilities.hasFluoModuleConnected().value();
    if (hasModule) {
        m_fluoChannelSettings->show();
        for (std::size_t i = 0; i < configurations.size(); ++i)
            m_selectChannelConfiguration->addItem(QString::fromStdString(configurations[i].configName().value()));
        m_selectedConfiguration = QString::fromStdString(capabilities.selectedFluoFilterConfiguration().value());
        m_selectChannelConfiguration->setCurrentText(m_selectedConfiguration);
        onFluoConfigurationSelected(m_selectChannelConfiguration->currentIndex());
        m_appliedConfiguration = m_selectedConfiguration;
        // Once: a connection per report would switch the configuration once per report received.
        connect(m_selectChannelConfiguration, &QComboBox::activated, this,
                &QMicroscopeOptions::onFluoConfigurationSelected, Qt::UniqueConnection);
    } else {
        m_appliedConfiguration.clear();
        m_selectedConfiguration.clear();
        m_selectChannelConfiguration->setCurrentText(QString());
        m_fluoChannelSettings->hide();
        disconnect(m_selectChannelConfiguration, &QComboBox::activated, this,
                   &QMicroscopeOptions::onFluoConfigurationSelected);
    }
    adjustSize();
    m_noOptionsLabel->setVisible(!hasModule);
    m_labelMS->setText(capabilities.hasMotorisedStageConnected().value() ? QStringLiteral("Connected")
                                                                         : QStringLiteral("Not connected"));
    sarnikuiLogger()->info("{}:{} device capabilities: {}", "QMicroscopeOptions", __LINE__, capabilities.str());
    emit acquiringPossible(capabilities.hasMorvaneConnected().value());
}

void QMicroscopeOptions::onActionButton(QAbstractButton* button)
{
    if (button != m_buttonBox->button(QDialogButtonBox::Apply)) {
        reject();
        return;
    }
    if (m_selectedConfiguration != m_appliedConfiguration)
        m_api->changeFluoConfiguration(m_selectedConfiguration);
    accept();
}

void QMicroscopeOptions::onFluoConfigurationSelected(int index)
{
    m_selectedConfiguration = m_selectChannelConfiguration->itemText(index);
    while (QLayoutItem* item = m_channelDescription->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (index < 0 || index >= m_filtersPerConfiguration.size())
        return;
    const QStringList& filters = m_filtersPerConfiguration.at(index);
    for (int j = 0; j < filters.size(); ++j) {
        auto* channel = new QLabel(tr("channel %1:").arg(j + 1));
        m_channelDescription->addWidget(channel, j, 0, Qt::AlignRight);
        m_channelDescription->addWidget(new QLabel(filters.at(j)), j, 1);
    }
}

} // namespace zv::sarnikui
