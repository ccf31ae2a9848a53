#pragma once

// The export of an .xvol location by location: opens each selected location's .vol file in the
// exporter's own coordinator, lets the exporter build and start the export process of that file,
// and chains the processes as one export, forwarding their progress, output paths and errors.
//
// Threads: lives on the exporter's thread (the GUI thread), where every call but the progress
// forwarding runs. A location's process runs on Qt's global pool; its progress is turned into
// this object's progress on that pool thread, its other signals reach this object queued.

#include <storage/xvol_files/index/VolMetaDataList.h>

#include <QObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::export_core {

class ExporterImpl;

class ExportXvolHelper : public QObject
{
    Q_OBJECT

public:
    /// The selected location files of the exporter's .xvol, in index order.
    explicit ExportXvolHelper(ExporterImpl& exporter);

    /// Exports the location at the current position; the exporter calls it once from the event
    /// loop to start the chain, each location's end calls it for the next.
    void exportCurrentVol();
    /// Stops the running location's process; no further location starts and the chain ends
    /// with finished(false).
    void cancel();
    /// The exporter goes: no further location starts and no signal is emitted any more. The
    /// running location's process is not cancelled.
    void abandon();

    /// The selected records.
    const storage::VolMetaDataList& vols() const;

signals:
    void finished(bool success);
    void progress(int percent);
    void error(const QString& description);
    void exportingTo(boost::filesystem::path path);

private:
    void selectVols();
    /// The next location, or the end of the chain; locationSucceeded is the result of the
    /// location just left.
    void advance(bool locationSucceeded);
    /// Opens the record's .vol file in the exporter's coordinator; the error text, empty on
    /// success.
    std::string openVol(const storage::VolMetaData& record);
    /// A failure of the location at the current position: logged, reported, counted.
    void fail(const std::string& text);

    ExporterImpl& m_exporter;
    storage::VolMetaDataList m_vols;
    float m_progressFactor = 1.0f;
    bool m_success = true;
    bool m_cancelRequested = false;
    bool m_abandoned = false;
    int m_currentVol = 0;
};

} // namespace zv::export_core
