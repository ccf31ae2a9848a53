#include "FormatPage.h"

#include <export_core/ExportApi.h>
#include <export_core/Exporter.h>

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zv::export_core::gui {

namespace {

/// The description of a format, kept while its tool tip says why it cannot be chosen.
constexpr const char* DESCRIPTION = "formatDescription";

using Choice = FormatOptions::Choice;

struct FormatButton
{
    Choice choice;
    bool stack3D;
    const char* label;
    const char* toolTip;
};

const FormatButton LEFT_BUTTONS[] = {
    {Choice::TiffFloat, false, "2D Tiff, float",
     "Single-precision floating point TIFF export.\nExports an image per slice.\nWarning: some viewers do not "
     "support TIFF with floating point data."},
    {Choice::Tiff8, false, "2D Tiff, 8-bits",
     "The data is evenly quantized to 8 bits according to the per-frame dynamics.\nExports an image per slice."},
    {Choice::Tiff16, false, "2D Tiff, 16-bits",
     "The data is evenly quantized to 16 bits according to the per-frame dynamics.\nExports an image per slice."},
    {Choice::TiffFloat, true, "3D Tiff, float",
     "Single-precision floating point TIFF export.\nExports as a stack of images.\nWarning: some viewers do not "
     "support TIFF with floating point data."},
    {Choice::Tiff8, true, "3D Tiff, 8-bits",
     "The data is evenly quantized to 8 bits according to the per-frame dynamics.\nExports as a stack of images."},
    {Choice::Tiff16, true, "3D Tiff, 16-bits",
     "The data is evenly quantized to 16 bits according to the per-frame dynamics.\nExports as a stack of images."},
};

const FormatButton RIGHT_BUTTONS[] = {
    {Choice::TiffRGBA, false, "2D Tiff, RGBA", "Colored (RGBA) TIFF export.\nExports an image per slice."},
    {Choice::TiffRGBA, true, "3D Tiff, RGBA", "Colored (RGBA) TIFF export.\nExports as a stack of images."},
    {Choice::Raw, false, "2D Raw",
     "Raw single-precision little-endian floating point export.\nExports an image per slice with data layout: "
     "line/column."},
    {Choice::Raw, true, "3D Raw",
     "Raw single-precision little-endian floating point export.\nExports as a single image with data layout: "
     "slice/line/column."},
    {Choice::PNG, false, "PNG", "The data is evenly quantized to 8 bits according to the per-frame dynamics."},
};

} // namespace

FormatPage::FormatPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_avi(nullptr), m_fps(nullptr), m_description(nullptr)
{
    setTitle(QStringLiteral("Select the format to use."));
    const auto add = [this](QBoxLayout* column, const FormatButton& format, const QString& toolTip) {
        auto* button = new QRadioButton(QString::fromUtf8(format.label), this);
        button->setToolTip(toolTip);
        button->setProperty(DESCRIPTION, toolTip);
        connect(button, &QRadioButton::clicked, this, &FormatPage::updateFormatControls);
        column->addWidget(button);
        m_buttons.emplace(std::make_pair(format.choice, format.stack3D), button);
        return button;
    };
    auto* left = new QVBoxLayout;
    for (const FormatButton& format : LEFT_BUTTONS)
        add(left, format, tr(format.toolTip));
    auto* right = new QVBoxLayout;
    for (const FormatButton& format : RIGHT_BUTTONS)
        add(right, format, tr(format.toolTip));
    auto* aviRow = new QHBoxLayout;
    m_avi = add(aviRow,
                FormatButton{Choice::AVI, false, "AVI",
                             "The data is evenly quantized to 8 bits according to the global frames dynamic."},
                QStringLiteral("The data is evenly quantized to 8 bits according to the global frames dynamic."));
    aviRow->addWidget(new QLabel(QStringLiteral("fps:"), this));
    m_fps = new QDoubleSpinBox(this);
    aviRow->addWidget(m_fps);
    right->addLayout(aviRow);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addStretch();
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    layout->addWidget(m_description);
}

FormatPage::~FormatPage() = default;

void FormatPage::initializePage()
{
    const FormatOptions& options = m_exporter->formatOptions();
    const RangeOptions& frames = m_exporter->frameOptions();
    int first = frames.all.first;
    int last = frames.all.last;
    if (frames.mode == 0) {
        first = last = frames.current;
    } else if (frames.mode == 2) {
        first = frames.range.first;
        last = frames.range.last;
    }
    int highest = (last - first + 1) / 2;
    if (highest < 2)
        highest = 1;
    m_fps->setRange(1, highest);
    m_fps->setValue(options.fps);
    const bool stack3D = options.stack3DAvailable && options.stack3D;
    const ContentOptions& content = m_exporter->contentOptions();
    const bool postProcessedRi =
        content.contentType == ContentType::RI && content.postProcessingAvailable && content.postProcessing;
    for (const auto& [key, button] : m_buttons) {
        const auto& [choice, is3D] = key;
        // A greyed choice tells why it cannot apply.
        QString reason;
        if (options.availableChoices.count(choice) == 0) {
            if (choice == Choice::AVI && last - first + 1 < Api::MIN_FRAME_COUNT_FOR_AVI)
                reason = tr("A movie needs at least %1 frames.").arg(Api::MIN_FRAME_COUNT_FOR_AVI);
            else if (choice == Choice::TiffFloat && postProcessedRi)
                reason = tr("Post-processed refractive indices are not exported as floating point.");
            else
                reason = tr("Not available for the chosen content.");
        } else if (is3D && !options.stack3DAvailable) {
            reason = tr("A stack needs a volume content with at least 2 slices.");
        }
        button->setEnabled(reason.isEmpty());
        button->setToolTip(reason.isEmpty() ? button->property(DESCRIPTION).toString() : reason);
        if (choice == options.choice && is3D == stack3D)
            button->setChecked(true);
    }
    updateFormatControls();
}

bool FormatPage::validatePage()
{
    FormatOptions& options = m_exporter->formatOptions();
    for (const auto& [key, button] : m_buttons) {
        if (button->isChecked()) {
            options.choice = key.first;
            options.stack3D = key.second;
            break;
        }
    }
    options.fps = m_fps->value();
    return m_exporter->confirmFormat();
}

void FormatPage::updateFormatControls()
{
    m_fps->setEnabled(m_avi->isEnabled() && m_avi->isChecked());
    for (const auto& [key, button] : m_buttons) {
        if (button->isChecked()) {
            m_description->setText(button->property(DESCRIPTION).toString());
            return;
        }
    }
}

} // namespace zv::export_core::gui
