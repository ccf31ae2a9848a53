#include "GridscanPage.h"

#include <export_core/Exporter.h>

#include <QRadioButton>
#include <QVBoxLayout>

namespace zv::export_core::gui {

GridscanPage::GridscanPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_firstOnly(new QRadioButton(QStringLiteral("First only"), this)),
      m_all(new QRadioButton(QStringLiteral("All"), this))
{
    setTitle(QStringLiteral("Select the gridscan positions to export."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_firstOnly);
    layout->addWidget(m_all);
}

GridscanPage::~GridscanPage() = default;

void GridscanPage::initializePage()
{
    if (m_exporter->gridscanOptions().mode != 0)
        m_firstOnly->setChecked(true);
    else
        m_all->setChecked(true);
}

bool GridscanPage::validatePage()
{
    m_exporter->gridscanOptions().mode = m_all->isChecked() ? 0 : 1;
    return m_exporter->confirmGridscan();
}

} // namespace zv::export_core::gui
