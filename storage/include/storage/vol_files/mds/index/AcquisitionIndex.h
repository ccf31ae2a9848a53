#pragma once

// The acquisition's index.json of the newer form: the common index part, the format version and
// the frame times in milliseconds. Only ImplAcquisitionIndex is constructed by other code.

#include <storage/vol_files/mds/index/AbstractIndex.h>
#include <storage/vol_files/mds/metadatasets/AcquisitionSettingsMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/MicroscopeDescriptionMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/ReconstructionDataMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/ReconstructionSettingsMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/RegularizationSettingsMetaDataSet.h>

#include <cstdint>
#include <set>

namespace zv::storage::mds {

class AcquisitionIndex : public AbstractIndex
{
public:
    /// The annotation keys an acquisition index knows, and the defaults of some of them.
    static const PredefinedTable PREDEFINED;
    static const DefaultsTable DEFAULTS;

    using Frames = std::set<std::int64_t>;
    using const_iterator = Frames::const_iterator;
    using const_reverse_iterator = Frames::const_reverse_iterator;

    /// Identifier, annotations, files, version and frame times; the records are rebound.
    AcquisitionIndex(const AcquisitionIndex& other);
    AcquisitionIndex(AcquisitionIndex&& other);
    AcquisitionIndex& operator=(const AcquisitionIndex& other);
    ~AcquisitionIndex() override;

    /// The value of "version"; anything but an integer in the 32-bit range (2.0 is one) is logged
    /// and fails with zv::InvalidArgument "Bad Json value".
    static int version(const Json::Value& json);
    int version() const { return m_version; }

    Frames& frames() { return m_frames; }
    const Frames& frames() const { return m_frames; }
    int nFrames() const { return static_cast<int>(m_frames.size()); }
    const_iterator begin() const { return m_frames.begin(); }
    const_iterator end() const { return m_frames.end(); }
    const_reverse_iterator rbegin() const { return m_frames.rbegin(); }
    const_reverse_iterator rend() const { return m_frames.rend(); }
    const_iterator find(std::int64_t time) const { return m_frames.find(time); }

    // One schema's keys copied out of the annotations in key order, each under its label, with
    // the defaults standing in for keys the index does not store; the first key that cannot be
    // copied ("No matching type for key ...") or does not validate ends the extraction.
    AcquisitionSettingsMetaDataSet acquisitionSettingsMetaData() const;
    MicroscopeDescriptionMetaDataSet microscopeDescriptionMetaData() const;
    ReconstructionSettingsMetaDataSet reconstructionSettingsMetaData() const;
    ReconstructionDataMetaDataSet reconstructionDataMetaData() const;
    RegularizationSettingsMetaDataSet regularizationSettingsMetaData() const;

protected:
    /// The index part, then "version" and "frames" (integers; duplicates collapse).
    explicit AcquisitionIndex(const Json::Value& json);

    void copy_instance(const AcquisitionIndex& other);

private:
    int m_version = 0;
    Frames m_frames;
};

} // namespace zv::storage::mds
