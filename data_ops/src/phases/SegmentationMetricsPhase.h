#pragma once

// Writes the metric tables that the metrics export settings of one segmentation result ask for:
// per settings row a per-object table, a statistics table and a field-of-view table. Runs on the
// coordinator's worker thread; the storage outlives the phase.

#include <data_ops/GenericPhase.h>

#include <record_store/Ids.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::storage {
class SegmentationStorage;
}

namespace zv::data_ops {

class SegmentationMetricsPhase : public GenericPhase
{
    Q_OBJECT

public:
    SegmentationMetricsPhase(const boost::filesystem::path& metricsFolder, const storage::SegmentationStorage& storage,
                             storage::ResultId resultId, const std::string& resultName);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_metricsFolder}; }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_metricsFolder;
    const storage::SegmentationStorage& m_storage;
    storage::ResultId m_resultId;
    std::string m_resultName;
};

} // namespace zv::data_ops
