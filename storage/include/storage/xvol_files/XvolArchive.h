#pragma once

// One .xvol archive, created or opened, filled with previews, maximum projections and quality
// records, saved and read. Not thread-safe: the asynchronous archive calls it from its worker.

#include "storage/accessors/OpenMode.h"
#include "storage/vol_files/index/CalibQualitiesList.h"
#include "storage/xvol_files/index/AssayIndex.h"

#include <definitions/FrameIdentifier.h>
#include <definitions/ImageIdentifier.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <QImage>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace zv::storage {

class XvolArchiveImpl;

class XvolArchive
{
public:
    using Seconds = std::chrono::duration<double>;
    using Preview = std::pair<QImage, annotations::Annotations>;

    /// Creates a new archive at path from the index (what was at the path is replaced).
    XvolArchive(const boost::filesystem::path& path, const AssayIndex& index);
    /// Opens an existing archive.
    XvolArchive(const boost::filesystem::path& path, open_mode mode);
    XvolArchive(const XvolArchive&) = delete;
    XvolArchive& operator=(const XvolArchive&) = delete;
    /// Removes the working directory when it is empty; a working directory that still holds
    /// documents stays, for the recovery at the next opening.
    ~XvolArchive();

    boost::filesystem::path path() const;
    const AssayIndex& index() const;
    const CalibQualitiesList& getCalibQualities() const;
    bool canWrite() const;
    bool hasUnsavedData() const;
    std::uint64_t sizeOnDisk() const;
    std::set<ImageIdentifier> allAvailableArrays() const;
    std::set<ImageIdentifier> allAvailableContents() const;

    Preview riPreview(const FrameIdentifier& frame) const;
    Preview fluoPreview(const FrameIdentifier& frame, FluoChannel channel) const;
    framedata::RIPlane maxProj(const FrameIdentifier& frame) const;

    /// The RI preview and the float projection of the frame. A frame whose preview was stored
    /// without its projection (a failed earlier call) gets its projection now. false: refused (not
    /// writable, an unknown location, already stored); a write that fails throws its own error.
    bool storeMaxProjAndPreview(const FrameIdentifier& frame, const framedata::RIPlane& projection, bool forceUpdate);
    bool storeFluoPreview(const FrameIdentifier& frame, FluoChannel channel, const Preview& preview);
    bool storeWhiteLightPreview(const FrameIdentifier& frame, const Preview& preview);
    void storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality);
    void storeFocusQuality(int cycle, const Location& location, FocusQuality quality);
    void storeLastKnownCycle(int cycle);
    void storePauseInfo(const acquisition::PauseInformation& pause);
    Seconds findLastTimepoint();
    bool xvolIsComplete() const;

    /// Moves every unsaved document into the archive. Each is removed from the working directory
    /// only once the archive holds it, so a failed save (false) loses nothing and can be repeated.
    bool save();
    void allVolsHaveBeenProcessed();
    void unprocessedDataStoredInVols();
    void markAutoExtractAsFinished();
    void updateAcquisitionSize(double size);
    /// Sets the frame count of the .vol records by position; std::out_of_range past the list.
    void updateFrameCount(const std::map<std::uint64_t, std::uint64_t>& counts);
    void updateUserNotes(const std::string& notes);

private:
    std::unique_ptr<XvolArchiveImpl> m_impl;
};

} // namespace zv::storage
