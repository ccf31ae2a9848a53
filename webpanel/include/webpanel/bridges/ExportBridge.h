#pragma once

// The page's "export_core" object: opens the export wizard as a modal native dialog for the
// locations the user selected in the open acquisition file, tells the page when the user's
// choices are made and the export runs, and when the wizard has closed, accepted or not. The
// bridge owns the post-processing manager that every wizard it opens works with, and switches its
// stains mode to 3D when the loaded .xvol holds fluorescence. While a wizard is open, the manager
// reads the frames of the first exported location's file, so that the slices offered and
// exported are those of its volumes.
//
// Threads: the main thread, where the wizard lives too. The coordinator's xvolLoaded may come
// from its loading thread; the bridge handles it on its own thread. Destroying the bridge
// deletes an open wizard first (it refers to the bridge's manager).

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace zv {
class PostProcessingManager;
namespace storage {
class OpenedFilesCoordinator;
}
} // namespace zv

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class ExportBridge : public QObject
{
    Q_OBJECT

public:
    /// Registers itself as "export_core". The coordinator must outlive the bridge.
    ExportBridge(WebChannelHelper& channel, storage::OpenedFilesCoordinator& openedFiles);
    ~ExportBridge() override;

    /// The manager handed to every wizard.
    const PostProcessingManager& postProcessing() const;

signals:
    /// When an open wizard reaches its exporting page: the choices are made and the export runs.
    /// Opening the wizard is not the start of an export.
    void exportStarted();
    /// Once for every wizard this bridge opened, when it finishes: accepted or not, with the
    /// folder the export wrote into (as its naming page set it).
    void exportFinished(bool success, QString folder);

public slots:
    /// locationList: the property JSON of a location list. False (logged) while a wizard is open
    /// (whose window is activated) or when the JSON is not a location list. A location file that
    /// cannot be read is logged and left to the wizard, which tells the user.
    bool startExport(const QJsonObject& locationList);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
