#include "LocationPage.h"

#include <export_core/Exporter.h>

#include <QRadioButton>
#include <QVBoxLayout>

namespace zv::export_core::gui {

LocationPage::LocationPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_all(new QRadioButton(QStringLiteral("All Locations"), this)),
      m_preselected(new QRadioButton(QStringLiteral("Preselected"), this))
{
    setTitle(QStringLiteral("Select the locations to export."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_all);
    layout->addWidget(m_preselected);
}

LocationPage::~LocationPage() = default;

void LocationPage::initializePage()
{
    const LocationOptions& options = m_exporter->locationOptions();
    m_preselected->setText(QStringLiteral("Preselected (%1 locations)").arg(options.preselection.size()));
    if (options.mode != 0)
        m_preselected->setChecked(true);
    else
        m_all->setChecked(true);
}

bool LocationPage::validatePage()
{
    m_exporter->locationOptions().mode = m_all->isChecked() ? 0 : 1;
    return m_exporter->confirmLocation();
}

} // namespace zv::export_core::gui
