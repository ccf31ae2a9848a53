#pragma once

// Overlays of the stitched stacks the stitch phases leave in the output folder: every page of a
// stitched fluorescence stack drawn over the page of the well's stitched projection stack that
// its cycle names, written as 32-bit stacks "<..>_<channel>_Overlay_stitched.tiff" beside them.
// Only regular files (no links) named "..._stitched.tiff" are read. Catches nothing: the first
// failure ends the phase. Runs on the coordinator's worker thread; the archive outlives it.

#include <data_ops/GenericPhase.h>

#include <boost/filesystem/path.hpp>

namespace zv::storage {
class AsyncXvolArchive;
}

namespace zv::data_ops {

class StitchOverlayPhase : public GenericPhase
{
    Q_OBJECT

public:
    StitchOverlayPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_outputFolder}; }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_outputFolder;
    const storage::AsyncXvolArchive& m_archive;
};

} // namespace zv::data_ops
