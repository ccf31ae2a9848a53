#pragma once

// The two phase lists: VolPhaseList exports an open .xvol experiment, SegmentationPhaseList one
// segmentation result of a .seg file. Each fixes its phases and their folders below the output
// folder; a new export empties the folders its phases write.

#include <data_ops/GenericPhaseList.h>

#include <record_store/Ids.h>

#include <string>

namespace zv::storage {
class AsyncXvolArchive;
class OpenedFilesCoordinator;
class SegmentationStorage;
} // namespace zv::storage

namespace zv::data_ops {

class VolPhaseList : public GenericPhaseList
{
public:
    /// Takes the coordinator's main .xvol archive, which outlives the list.
    explicit VolPhaseList(const storage::OpenedFilesCoordinator& coordinator);

    bool setup() override;
    /// MIPs, Fluo, then the two stitch phases into Stitched.
    std::vector<std::unique_ptr<GenericPhase>> createPhases(const boost::filesystem::path& outputFolder) override;

private:
    const storage::AsyncXvolArchive& m_archive;
};

class SegmentationPhaseList : public GenericPhaseList
{
public:
    SegmentationPhaseList(const storage::SegmentationStorage& storage, storage::ResultId resultId);

    /// Reads the result's name; false (logged) when the result cannot be read.
    bool setup() override;
    /// Images, metrics, then events, below analytics/<result name>. zv::RuntimeError when a
    /// folder would lie outside outputFolder.
    std::vector<std::unique_ptr<GenericPhase>> createPhases(const boost::filesystem::path& outputFolder) override;

    const std::string& resultName() const { return m_resultName; }

private:
    /// analytics/<result name as one path component>, checked to lie inside outputFolder.
    boost::filesystem::path resultFolder(const boost::filesystem::path& outputFolder) const;

    const storage::SegmentationStorage& m_storage;
    storage::ResultId m_resultId;
    std::string m_resultName;
};

} // namespace zv::data_ops
