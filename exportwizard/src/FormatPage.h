#pragma once

// The page that chooses the file format: one radio button per format, in a 2D (an image per
// slice) and a 3D (one stack) variant where both exist, and the frame rate of AVI movies. The
// buttons are made once; each entry enables those the exporter's format record offers and checks
// its choice.
//
// Threads: GUI thread.

#include <export_core/ExportFormats.h>

#include <QWizardPage>

#include <map>
#include <utility>

class QDoubleSpinBox;
class QLabel;
class QRadioButton;

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class FormatPage : public QWizardPage
{
public:
    FormatPage(Exporter* exporter, QWidget* parent);
    ~FormatPage() override;

    void initializePage() override;
    bool validatePage() override;

private:
    /// The frame rate is editable only with AVI chosen; the checked button's tool tip becomes the
    /// description.
    void updateFormatControls();

    Exporter* m_exporter;
    /// Keyed by (choice, 3D), 2D first.
    std::map<std::pair<FormatOptions::Choice, bool>, QRadioButton*> m_buttons;
    QRadioButton* m_avi;
    QDoubleSpinBox* m_fps;
    QLabel* m_description;
};

} // namespace zv::export_core::gui
