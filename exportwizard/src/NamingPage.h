#pragma once

// The page that chooses the export folder and how every written file is named: an optional
// prefix and, for each dimension that varies (location, grid position, frame, slice), a folder
// level or a part of the file name. From these it builds a pattern of keywords, which the user
// may still edit, checks that the pattern tells every file apart and previews the paths the
// export would write. The wizard's commit page: passing it starts the export.
//
// Threads: GUI thread; the preview is recomputed synchronously on every change.

#include <QWizardPage>

#include <memory>

class QStringListModel;

namespace Ui {
class NamingPage;
}

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class NamingPage : public QWizardPage
{
public:
    NamingPage(Exporter* exporter, QWidget* parent);
    ~NamingPage() override;

    void initializePage() override;
    bool validatePage() override;

private:
    void chooseExportFolder();
    /// The pattern the organise choices give, then the preview.
    void rebuildPattern();
    /// Keeps the naming record in step with the widgets, checks folder and keywords and lists
    /// the expected files.
    void updatePreview();

    /// Several frames, each its own file (not a movie).
    bool framesNamingEnabled() const;
    /// Several slices, each its own file (not one stack).
    bool slicesNamingEnabled() const;
    bool framesInFolder() const;
    bool framesByTime() const;
    QString frameKeyword() const;

    Exporter* m_exporter;
    std::unique_ptr<::Ui::NamingPage> m_form;
    QStringListModel* m_preview;
    /// The folder exists and the pattern holds every keyword the export needs.
    bool m_patternValid = false;
};

} // namespace zv::export_core::gui
