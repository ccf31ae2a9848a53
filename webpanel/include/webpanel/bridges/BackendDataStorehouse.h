#pragma once

// The page's "backend_data_storehouse" object: the acquisition set-ups kept by name (presets), one
// JSON file each in the user's set-up folder, with a cache of the folder's contents, and the new
// set-up a user without any starts from. Every set-up takes the instrument's grid-scan overlap,
// whatever it was saved with. Also the fluorescence channel table, which never changes.
//
// Threads: a QObject of the main thread; the slots and the cache live there.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class BackendDataStorehouse : public QObject
{
    Q_OBJECT

public:
    /// gridscanOverlap: the instrument's, a fraction. Registers itself as "backend_data_storehouse".
    BackendDataStorehouse(WebChannelHelper& channel, double gridscanOverlap);
    ~BackendDataStorehouse() override;
    BackendDataStorehouse(const BackendDataStorehouse&) = delete;
    BackendDataStorehouse& operator=(const BackendDataStorehouse&) = delete;

public slots:
    /// {"setupName", "userNotes"} per set-up of the folder; empty when it cannot be read.
    QJsonArray listAcquisitionSetupMetadatas();
    /// The set-up of that exact name in property JSON; empty when there is none.
    QJsonObject loadAcquisitionSetupMetadata(QString name);
    /// Writes the set-up under its name, all at once: false when the name is no plain file name,
    /// the record is no set-up or the file could not be written whole (the old one then stays).
    bool saveAcquisitionSetupMetadata(QJsonObject object);
    /// Why the last save answered false, for the user (the system's error text of a write that
    /// failed); empty after a save that succeeded.
    QString saveFailure() const;
    /// False when the name is no plain file name or no such set-up file was removed.
    bool deleteAcquisitionSetupMetadata(QString name);
    /// A set-up to start from when none is kept, "New set-up" in property JSON: one area at every
    /// visit of which a refractive-index volume and a DAPI image are taken, one cycle, water, the
    /// catalogue's 96-well plate, no file to save to yet.
    QJsonObject newAcquisitionSetupMetadata();
    /// The fluorescence channels, one {"stored", "display", "colour", "recordRow"} each in the
    /// order of getAllFluoChannels: the one table the page reads its channel names from.
    QJsonArray fluoChannels();

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
