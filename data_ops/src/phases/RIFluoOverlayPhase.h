#pragma once

// Overlays of every fluorescence image of an open .xvol over the curvature-corrected projection
// of its frame, one stack per tile and channel ("<..>_RI_MIP_<channel>.tiff"), and, for a frame of
// several channels, one of all of them ("<..>_RI_MIP_<channel>_<channel>.tiff"), a page per
// cycle. A frame that fails costs only its own overlays; cancelling ends the walk after the
// current frame. Runs on the coordinator's worker thread; the archive outlives it.

#include <data_ops/GenericPhase.h>

#include <boost/filesystem/path.hpp>

namespace zv::storage {
class AsyncXvolArchive;
}

namespace zv::data_ops {

class RIFluoOverlayPhase : public GenericPhase
{
    Q_OBJECT

public:
    RIFluoOverlayPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_outputFolder}; }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_outputFolder;
    const storage::AsyncXvolArchive& m_archive;
};

} // namespace zv::data_ops
