#pragma once

// The page shown first when the exporter met problems while it loaded the selected data: it lists
// them, and lets the user go on only while the exporter can still export. Its contents are made
// once and never change.
//
// Threads: GUI thread.

#include <QWizardPage>

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class WarningPage : public QWizardPage
{
public:
    WarningPage(Exporter* exporter, QWidget* parent);
    ~WarningPage() override;

    /// False for good when the exporter cannot export: the user can only cancel.
    bool isComplete() const override;

private:
    Exporter* m_exporter;
};

} // namespace zv::export_core::gui
