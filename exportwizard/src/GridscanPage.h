#pragma once

// The page that chooses, for locations recorded as grid scans, between every grid position and
// the first position only.
//
// Threads: GUI thread.

#include <QWizardPage>

class QRadioButton;

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class GridscanPage : public QWizardPage
{
public:
    GridscanPage(Exporter* exporter, QWidget* parent);
    ~GridscanPage() override;

    void initializePage() override;
    bool validatePage() override;

private:
    Exporter* m_exporter;
    QRadioButton* m_firstOnly;
    QRadioButton* m_all;
};

} // namespace zv::export_core::gui
