#pragma once

// How an archive read in the newer (metadata-set) index form becomes the records the engine keeps:
// the settings records of the acquisition index and the property form of each file record. The
// engine reads the newer form through this interface only.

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

    /// The settings records of the index's annotations, through the schemas: the microscope
    /// description, the acquisition settings, then the regularization settings, reconstruction
    /// settings and reconstruction data (with default projection settings) as the algorithm
    /// settings. The first annotation missing or of another kind fails the whole reading.
    virtual Settings settings(const mds::AcquisitionIndex& index) const;
    /// The property form of one file record of a frame at that time (or of the acquisition, with
    /// a time of 0). Hologram stacks and RI volumes keep the time point of their own annotations;
    /// the other records, which store none, are given the frame's time.
    virtual AcquiredFile toProperty(const mds::AcquiredFile& file, Seconds time) const;

    /// The conversion the engine uses.
    static std::shared_ptr<const MdsConversion> schemas();
};

} // namespace zv::storage
