#pragma once

// Exports, for one segmentation result, the projections, fluorescence images, masks and overlays
// that the image export settings of its populations ask for, as multi-page TIFF stacks: one file
// per location and kind (and channel or population), one page per measured time point. Reports
// progress. Runs on the coordinator's worker thread; the storage outlives the phase.

#include <data_ops/GenericPhase.h>

#include <record_store/Ids.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::storage {
class SegmentationStorage;
}

namespace zv::data_ops {

class SegmentationImagesPhase : public GenericPhase
{
    Q_OBJECT

public:
    SegmentationImagesPhase(const boost::filesystem::path& mipsFolder, const boost::filesystem::path& fluoFolder,
                            const boost::filesystem::path& masksFolder, const boost::filesystem::path& overlaysFolder,
                            const storage::SegmentationStorage& storage, storage::ResultId resultId,
                            const std::string& resultName);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override
    {
        return {m_mipsFolder, m_fluoFolder, m_masksFolder, m_overlaysFolder};
    }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_mipsFolder;
    boost::filesystem::path m_fluoFolder;
    boost::filesystem::path m_masksFolder;
    boost::filesystem::path m_overlaysFolder;
    const storage::SegmentationStorage& m_storage;
    storage::ResultId m_resultId;
    std::string m_resultName;
};

} // namespace zv::data_ops
