#include "WarningPage.h"

#include <export_core/Exporter.h>

#include <QListView>
#include <QStringList>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QWizard>

#include <string>

namespace zv::export_core::gui {

WarningPage::WarningPage(Exporter* exporter, QWidget* parent) : QWizardPage(parent), m_exporter(exporter)
{
    setTitle(m_exporter->canExport() ? tr("Problems encountered. Export may be incomplete") : tr("Cannot export"));
    setButtonText(QWizard::NextButton, QStringLiteral("Proceed anyway"));
    QStringList lines{QStringLiteral("Reported Errors:")};
    for (const std::string& warning : m_exporter->initialWarnings())
        lines.append(QString::fromStdString(warning));
    auto* model = new QStringListModel(lines, this);
    auto* view = new QListView(this);
    view->setMaximumHeight(250);
    view->setModel(model);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
}

WarningPage::~WarningPage() = default;

bool WarningPage::isComplete() const
{
    return m_exporter->canExport();
}

} // namespace zv::export_core::gui
