#pragma once

// The .vol archives of the open acquisition, one vol-file manager per location (or per grid-scan
// position of a location), found by a 64-bit location key. A single-location acquisition uses the
// default manager only.
//
// Threads: lives on its owner's thread and takes no lock. initialiseVol, initialiseXVol and clear
// change the mapping (and create or delete managers) on that thread; the owner serialises the
// lookups of other threads against them.

#include "storage/xvol_files/index/VolMetaDataList.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>

class QObject;

namespace zv::storage {

class VolFileManager;

class LocationToVolFileManager
{
public:
    using Mapping = std::map<std::int64_t, VolFileManager*>;

    LocationToVolFileManager();
    LocationToVolFileManager(const LocationToVolFileManager&) = delete;
    LocationToVolFileManager& operator=(const LocationToVolFileManager&) = delete;
    /// Releases every open archive without closing it (clear with emergencyClose).
    ~LocationToVolFileManager();

    /// Without grid scan (index < 0): -quickID; for index 0 to 1023: quickID * 10000 + index; both
    /// computed in 64 bits. An index of 1024 or more fails with zv::LogicError.
    static std::int64_t locationKey(const Location& location, int gridscanIndex);
    /// The placeholder of an acquisition without locations.
    static Location placeholderLocation();

    VolFileManager& defaultVolFile() const;
    Mapping::const_iterator begin() const;
    Mapping::const_iterator end() const;
    /// zv::InvalidArgument when nothing is registered under the key.
    VolFileManager& get(const Location& location, int gridscanIndex) const;

    /// Creates the .vol at path at once with the default manager, registered under the key of
    /// the first location (or of the placeholder), unless that key is already registered.
    void initialiseVol(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                       const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                       const boost::filesystem::path& path);
    /// One manager per location and grid position, each recording its .vol in the folder of the
    /// .xvol at path (the files are created on first use). The records follow the settings'
    /// location order, then ascending grid-scan index.
    VolMetaDataList initialiseXVol(const MicroscopeDescription& microscope,
                                   const AcquisitionSettings& acquisitionSettings,
                                   const AlgorithmSettings& algorithmSettings,
                                   const HardwareAutofocusSettings& hwafSettings, const boost::filesystem::path& path,
                                   QObject* parent);
    /// Closes (or, in an emergency, releases) every open archive, deletes the managers this
    /// object created and empties the mapping.
    void clear(bool emergencyClose);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::storage
