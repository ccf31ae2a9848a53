#pragma once

// How an archive read in the newer (metadata-set) index form becomes the records the engine keeps:
// the settings records of the acquisition index and the property form of each file record. The
// engine reads the newer form through this interface; the schema-aware conversion replaces the
// plain one given here.

#include "storage/vol_files/index/AcquiredFile.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>

#include <chrono>
#include <memory>

namespace zv::storage::mds {
class AcquiredFile;
class AcquisitionIndex;
} // namespace zv::storage::mds

namespace zv::storage {

class MdsConversion
{
public:
    using Seconds = std::chrono::duration<double>;

    struct Settings
    {
        MicroscopeDescription microscope;
        AcquisitionSettings acquisition;
        AlgorithmSettings algorithm;
    };

    virtual ~MdsConversion();

    /// The settings records of the index's metadata sets.
    virtual Settings settings(const mds::AcquisitionIndex& index) const;
    /// The property form of one file record of a frame at that time (or of the acquisition, with
    /// a time of 0).
    virtual AcquiredFile toProperty(const mds::AcquiredFile& file, Seconds time) const;

    /// The plain conversion: settings records at their defaults (the microscope's model, serial
    /// number, firmware and electronics revision taken from the index when present), file records
    /// with their type, format, path, protocol and processed flag, and base annotations holding
    /// the frame time.
    static std::shared_ptr<const MdsConversion> plain();
};

} // namespace zv::storage
