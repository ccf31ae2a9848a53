#include "ContentPage.h"

#include <export_core/Exporter.h>

#include <definitions/fluo/FluoChannel.h>

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string>

namespace zv::export_core::gui {

namespace {

struct ContentButton
{
    ContentType type;
    const char* label;
    const char* toolTip;
};

const ContentButton RI_BUTTON{ContentType::RI, "RI", "Exports the measured refractive index."};
const ContentButton FLUO_BUTTON{ContentType::Fluo, "Fluo Channel %1", "Exports the fluorescence channel: %1"};
const ContentButton OTHER_BUTTONS[] = {
    {ContentType::Stained, "Digital staining", "Exports the digital stains as an image."},
    {ContentType::Overlayed, "Overlay",
     "Exports the overlayed refractive index with digital stains and fluo signal if applicable."},
    {ContentType::FluoMix, "Fluo Mix",
     "Exports each available fluorescence channel as a RGB channel in increasing wavelength order\n(i.e. if 3 "
     "channels are available: DAPI on Blue; FITC on Green; Cy5 or TRITC on Red)"},
    {ContentType::Staining3DRendering, "Digital staining 3D rendering",
     "Exports 3D rendering of stained refractive index as shown in Sarnik top right panel."},
    {ContentType::RI3DRendering, "RI 3D Rendering",
     "Exports 3D rendering of measured refractive index as shown in Sarnik's top right panel."},
};

} // namespace

ContentPage::ContentPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_postProcessing(nullptr), m_description(nullptr)
{
    setTitle(QStringLiteral("Select the type of content to export."));
    auto* layout = new QVBoxLayout(this);
    const auto add = [this, layout](const ContentButton& content, FluoChannel channel) {
        QString label = QString::fromUtf8(content.label);
        QString toolTip = tr(content.toolTip);
        if (fluoChannelValid(channel)) {
            const QString name = QString::fromStdString(fluoChannelDisplayName(channel));
            label = label.arg(name);
            toolTip = toolTip.arg(name);
        }
        auto* button = new QRadioButton(label, this);
        button->setToolTip(toolTip);
        connect(button, &QRadioButton::clicked, this, &ContentPage::showDescription);
        layout->addWidget(button);
        m_buttons.emplace(ExportedContent{content.type, channel}, button);
    };
    add(RI_BUTTON, FluoChannel::INVALID);
    for (const FluoChannel channel : getAllFluoChannels())
        add(FLUO_BUTTON, channel);
    for (const ContentButton& content : OTHER_BUTTONS)
        add(content, FluoChannel::INVALID);
    m_postProcessing = new QCheckBox(tr("Export Post Processed data (instead of Raw)."), this);
    layout->addWidget(m_postProcessing);
    layout->addStretch();
    m_description = new QLabel(this);
    // Wrapped: a description longer than the page is narrow goes on to the next line, never cut.
    m_description->setWordWrap(true);
    m_description->setMinimumHeight(30);
    layout->addWidget(m_description);
}

ContentPage::~ContentPage() = default;

void ContentPage::initializePage()
{
    const ContentOptions& options = m_exporter->contentOptions();
    for (const auto& [key, button] : m_buttons) {
        const bool offered = key.first == ContentType::Fluo ? options.availableChannels.count(key.second) != 0
                                                            : options.availableTypes.count(key.first) != 0;
        button->setVisible(offered);
        if (key.first == options.contentType && key.second == options.fluoChannel)
            button->setChecked(true);
    }
    m_postProcessing->setVisible(options.postProcessingAvailable);
    if (options.postProcessing)
        m_postProcessing->setChecked(true);
    showDescription();
}

bool ContentPage::validatePage()
{
    ContentOptions& options = m_exporter->contentOptions();
    for (const auto& [key, button] : m_buttons) {
        if (button->isChecked()) {
            options.contentType = key.first;
            options.fluoChannel = key.second;
            break;
        }
    }
    // Written also while the box is hidden: the choice is kept for an export that has such data.
    options.postProcessing = m_postProcessing->isChecked();
    return m_exporter->confirmContent();
}

void ContentPage::showDescription()
{
    for (const auto& [key, button] : m_buttons) {
        if (button->isChecked()) {
            m_description->setText(button->toolTip());
            return;
        }
    }
}

} // namespace zv::export_core::gui
