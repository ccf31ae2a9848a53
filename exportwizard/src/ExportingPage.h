#pragma once

// The final page: entering it starts the export; it shows the progress, the file being written,
// the errors reported on the way and the outcome (how many files were written, and to which
// folder), and its Finish button ("Close") is enabled once the export is over.
//
// Threads: GUI thread; the exporter emits its notifications there.

#include <boost/filesystem/path.hpp>

#include <QSet>
#include <QString>
#include <QWizardPage>

class QLabel;
class QListView;
class QProgressBar;
class QStringListModel;

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class ExportingPage : public QWizardPage
{
public:
    ExportingPage(Exporter* exporter, QWidget* parent);
    ~ExportingPage() override;

    /// Starts the export; runs once, since the page before is the commit page.
    void initializePage() override;
    /// The export is over.
    bool isComplete() const override;

private:
    void onExportingTo(const boost::filesystem::path& path);
    void onReportError(const QString& description);
    void onFinished(bool successful);

    Exporter* m_exporter;
    QProgressBar* m_progress;
    QLabel* m_status;
    QListView* m_errors;
    QStringListModel* m_errorModel;
    /// Every file the export announced; those that exist at its end were written (a movie's
    /// frames are gone by then).
    QSet<QString> m_announced;
};

} // namespace zv::export_core::gui
