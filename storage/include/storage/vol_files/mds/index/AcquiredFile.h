#pragma once

// One stored file of a newer-form index: where it is, its frame type, its own annotations and
// whether it was processed. A record refers to the index it belongs to (not owned), whose fixed
// annotations complete its own when it is turned into the older property form; the index rebinds
// its records whenever it is copied, moved or given a record, so a record held by an index never
// refers to another index.

#include <framestore/FrameDataType.h>
#include <storage/vol_files/mds/MetaDataSet.h>
#include <storage/vol_files/index/AcquiredFile.h>
#include <storage/vol_files/mds/index/PathWrapper.h>

#include <json/value.h>

#include <memory>

namespace zv::storage::mds {

class AbstractIndex;

class AcquiredFile
{
public:
    /// Reads "type" (a frame type name; an unknown one gives MissingValue), "path",
    /// "annotations" and "isprocessed"; a missing member or one of the wrong kind is logged and
    /// fails with zv::InvalidArgument "Bad Json value".
    AcquiredFile(const Json::Value& json, const AbstractIndex& index);
    AcquiredFile(const AcquiredFile& other);
    AcquiredFile(AcquiredFile&& other);
    AcquiredFile& operator=(const AcquiredFile& other);
    AcquiredFile& operator=(AcquiredFile&& other);
    ~AcquiredFile();

    MetaDataSet& annotations() { return m_annotations; }
    const MetaDataSet& annotations() const { return m_annotations; }
    const PathWrapper& path() const { return m_path; }
    FrameDataType type() const { return m_type; }
    bool isProcessed() const { return m_processed; }
    /// False for every record read from JSON.
    bool isNone() const { return m_none; }
    /// The index the record belongs to; it must outlive every use of the record that reaches it.
    const AbstractIndex& index() const { return *m_index; }

    /// The file object of the index form.
    std::unique_ptr<Json::Value> toJsonValue() const;

    /// The property-form record with the annotation record of its frame type: a hologram stack
    /// (100) and an RI volume (200) through their schemas, a fluorescence image (303) from its
    /// "intensity", "gain", "exposure" (ms) and "channel", post-processing data (10000) and any
    /// other type (logged as an error) with empty annotations. An RI volume's own annotations are
    /// completed first, and keep what was added: "hasQualityWarning" true, "carrierWavesMeanRadius"
    /// 0, "unwrappedHolograms" 0, and the mounting medium's index and name from the index's fixed
    /// annotations (the name under "moutingMediumName"). Failures of the schemas and of the
    /// metadata set propagate.
    storage::AcquiredFile toProperty() const;

private:
    friend class AbstractIndex;

    bool m_none = false;
    PathWrapper m_path;
    FrameDataType m_type = FrameDataType::MissingValue;
    // Completed by toProperty, which is const for its callers.
    mutable MetaDataSet m_annotations;
    bool m_processed = false;
    const AbstractIndex* m_index;
};

} // namespace zv::storage::mds
