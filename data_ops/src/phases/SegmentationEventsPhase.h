#pragma once

// Writes the events an analysis recorded for one segmentation result into "events.csv" of the
// events folder: one row per event, with its location's label, its text and its elapsed time. A
// result without events writes nothing. Runs on the coordinator's worker thread; the storage
// outlives the phase.

#include <data_ops/GenericPhase.h>

#include <record_store/Ids.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::storage {
class SegmentationStorage;
}

namespace zv::data_ops {

class SegmentationEventsPhase : public GenericPhase
{
    Q_OBJECT

public:
    SegmentationEventsPhase(const boost::filesystem::path& eventsFolder, const storage::SegmentationStorage& storage,
                            storage::ResultId resultId, const std::string& resultName);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_eventsFolder}; }

    /// The nearest whole second of elapsed as hours:minutes:seconds, each at least two digits.
    static std::string formatTimestamp(double elapsed);

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_eventsFolder;
    const storage::SegmentationStorage& m_storage;
    storage::ResultId m_resultId;
    std::string m_resultName;
};

} // namespace zv::data_ops
