#include "ExportXvolHelper.h"

#include "ExporterImpl.h"
#include "export_core/ExportApi.h"
#include "export_core/ExportProcess.h"
#include "export_core/LogAndThrow.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <exception>
#include <set>

namespace zv::export_core {

ExportXvolHelper::ExportXvolHelper(ExporterImpl& exporter) : m_exporter(exporter)
{
    selectVols();
    const std::size_t count = m_vols.size();
    m_progressFactor = count == 0 ? 1.0f : 1.0f / static_cast<float>(count);
}

const storage::VolMetaDataList& ExportXvolHelper::vols() const
{
    return m_vols;
}

void ExportXvolHelper::selectVols()
{
    const bool allPositions = m_exporter.hasGridscanOptions() && m_exporter.gridscanOptions.mode == 0;
    std::set<int> selected;
    for (const Location& location : m_exporter.selectedLocations())
        selected.insert(location.quickID());
    const storage::AssayIndex index = m_exporter.coordinator.mainXvolFile().index();
    for (const storage::VolMetaData& vol : index.volMetaData()) {
        if (selected.count(vol.location().quickID()) == 0)
            continue;
        if (allPositions || vol.gridscanIndex().value() <= 0)
            m_vols.push_back(vol);
    }
}

void ExportXvolHelper::fail(const std::string& text)
{
    logger::getLogger(LOGGER_NAME)->error("{}:{} {}", ZV_HERE, text);
    emit error(QString::fromStdString(text));
    m_success = false;
}

void ExportXvolHelper::exportCurrentVol()
{
    if (m_abandoned)
        return;
    // Nothing selected, or stopped before the first location started: nothing runs.
    if (m_cancelRequested || m_currentVol < 0 || static_cast<std::size_t>(m_currentVol) >= m_vols.size()) {
        emit finished(m_success && !m_cancelRequested && !m_vols.empty());
        return;
    }
    const storage::VolMetaData record = m_vols[static_cast<std::size_t>(m_currentVol)];
    const std::string failure = openVol(record);
    if (!failure.empty()) {
        fail(failure);
        advance(false);
        return;
    }
    try {
        m_exporter.createProcess(m_exporter.loadedFiles.mainVolFile(), record.location(),
                                 record.gridscanIndex().value());
    } catch (const std::exception& refused) {
        // The process refused the location's file: that location fails, the others go on.
        fail(refused.what());
        advance(false);
        return;
    }
    Process* process = m_exporter.process.get();
    if (process == nullptr) {
        // The selected frames lie past this location's file: nothing to export from it.
        advance(true);
        return;
    }
    // Taken by value: the pool thread reads nothing this thread changes.
    const int position = m_currentVol;
    const float factor = m_progressFactor;
    connect(
        process, &Process::progress, this,
        [this, position, factor](int percent) {
            emit progress(
                static_cast<int>((static_cast<float>(position) * 100.0f + static_cast<float>(percent)) * factor));
        },
        Qt::DirectConnection);
    connect(process, &Process::exportingTo, this, &ExportXvolHelper::exportingTo);
    // Emitted on this thread before the location's end.
    connect(process, &Process::error, this,
            [this](const std::exception& failure) { emit error(QString::fromStdString(failure.what())); });
    connect(process, &Process::finished, this, [this](bool success) { advance(success); });
    m_exporter.startProcess();
}

void ExportXvolHelper::advance(bool locationSucceeded)
{
    if (m_abandoned)
        return;
    // A location that failed or was cancelled fails the whole export.
    m_success = m_success && locationSucceeded;
    ++m_currentVol;
    if (!m_cancelRequested && static_cast<std::size_t>(m_currentVol) < m_vols.size())
        exportCurrentVol();
    else
        emit finished(m_success && !m_cancelRequested);
}

std::string ExportXvolHelper::openVol(const storage::VolMetaData& record)
{
    storage::OpenedFilesCoordinator& files = m_exporter.loadedFiles;
    if (files.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
        files.close(false);
    // The index's names were checked when it was read: none is absolute or has a ".." part, so
    // the path stays inside the folder of the .xvol.
    const boost::filesystem::path path = m_exporter.coordinator.currentFile().parent_path() / record.filename().value();
    try {
        if (files.load(path))
            return std::string();
        return "File " + path.string() + " not found";
    } catch (const std::exception&) {
        if (files.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            files.close(true);
        return "File " + path.string() + " is opened in a different application or corrupt";
    }
}

void ExportXvolHelper::cancel()
{
    m_cancelRequested = true;
    if (m_exporter.process)
        m_exporter.process->cancel();
}

void ExportXvolHelper::abandon()
{
    m_abandoned = true;
}

} // namespace zv::export_core
