#include "ExportingPage.h"

#include <export_core/Exporter.h>

#include <foundation/PathUtils.h>

#include <boost/filesystem/operations.hpp>

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStringList>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QWizard>

namespace zv::export_core::gui {

ExportingPage::ExportingPage(Exporter* exporter, QWidget* parent)
    : QWizardPage(parent), m_exporter(exporter), m_progress(new QProgressBar(this)), m_status(new QLabel(this)),
      m_errors(new QListView(this)), m_errorModel(new QStringListModel(this))
{
    setTitle(QStringLiteral("Exporting. Please wait."));
    setButtonText(QWizard::FinishButton, QStringLiteral("Close"));
    setFinalPage(true);
    // No value until the first progress report.
    m_progress->setRange(0, 100);
    m_progress->reset();
    m_errors->setMaximumHeight(250);
    m_errors->setModel(m_errorModel);
    m_errors->hide();
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addStretch();
    layout->addWidget(m_errors);
    connect(m_exporter, &Exporter::progress, m_progress, &QProgressBar::setValue);
    // The exporter emits on this thread and goes before the page: no context object is needed.
    connect(m_exporter, &Exporter::exportingTo, [this](const boost::filesystem::path& path) { onExportingTo(path); });
    connect(m_exporter, &Exporter::finished, this, &ExportingPage::onFinished);
    connect(m_exporter, &Exporter::reportError, this, &ExportingPage::onReportError);
}

ExportingPage::~ExportingPage() = default;

void ExportingPage::initializePage()
{
    m_exporter->startExport();
}

bool ExportingPage::isComplete() const
{
    return m_progress->value() == 100;
}

void ExportingPage::onExportingTo(const boost::filesystem::path& path)
{
    m_status->setText(QStringLiteral("Exporting to ") + qstringFromPath(path));
    m_announced.insert(qstringFromPath(path));
}

void ExportingPage::onReportError(const QString& description)
{
    m_errors->show();
    QStringList lines = m_errorModel->stringList();
    if (lines.isEmpty())
        lines.append(QStringLiteral("Reported Errors:"));
    lines.append(description);
    m_errorModel->setStringList(lines);
}

void ExportingPage::onFinished(bool successful)
{
    setTitle(successful ? QStringLiteral("Export finished") : QStringLiteral("Export incomplete"));
    m_progress->setValue(100);
    m_progress->hide();
    int written = 0;
    for (const QString& path : std::as_const(m_announced)) {
        boost::system::error_code error;
        if (boost::filesystem::is_regular_file(pathFromQString(path), error))
            ++written;
    }
    const QString folder = qstringFromPath(m_exporter->namingOptions().root);
    if (written == 0)
        m_status->setText(QStringLiteral("No file was written to ") + folder);
    else
        m_status->setText(QStringLiteral("%1 %2 written to %3")
                              .arg(written)
                              .arg(written == 1 ? QStringLiteral("file") : QStringLiteral("files"), folder));
    emit completeChanged();
}

} // namespace zv::export_core::gui
