#pragma once

// The page that chooses between every location of the acquisition and the locations the caller
// preselected. Shown only as the wizard's start page.
//
// Threads: GUI thread.

#include <QWizardPage>

class QRadioButton;

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class LocationPage : public QWizardPage
{
public:
    LocationPage(Exporter* exporter, QWidget* parent);
    ~LocationPage() override;

    void initializePage() override;
    bool validatePage() override;

private:
    Exporter* m_exporter;
    QRadioButton* m_all;
    QRadioButton* m_preselected;
};

} // namespace zv::export_core::gui
