#pragma once

// The page that chooses what is exported: one radio button per content (refractive index, each
// fluorescence channel, stains, overlay, fluorescence mix, the two 3D renderings) and whether the
// post-processed data are taken. The buttons are made once; each entry shows those the
// exporter's content record offers and checks its choice.
//
// Threads: GUI thread.

#include <export_core/ExportFormats.h>

#include <QWizardPage>

#include <map>

class QCheckBox;
class QLabel;
class QRadioButton;

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class ContentPage : public QWizardPage
{
public:
    ContentPage(Exporter* exporter, QWidget* parent);
    ~ContentPage() override;

    void initializePage() override;
    bool validatePage() override;

private:
    /// The tool tip of the checked button becomes the description.
    void showDescription();

    Exporter* m_exporter;
    /// Ordered by content type, then channel.
    std::map<ExportedContent, QRadioButton*> m_buttons;
    QCheckBox* m_postProcessing;
    QLabel* m_description;
};

} // namespace zv::export_core::gui
