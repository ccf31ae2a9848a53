#pragma once

// Exports the refractive-index projections of an open .xvol, curvature-corrected, as float TIFF
// stacks: one file per location and grid tile, one page per time point in cycle order. An image
// that cannot be read is logged and left out; one that cannot be written (a full disk) is logged,
// its incomplete file removed, and once every other image has been tried the phase fails with
// zv::RuntimeError "Writing the maximum projections into <folder> failed: <the failure>"; a
// location outside every area ends the phase with std::out_of_range. Runs on the coordinator's
// worker thread; the archive outlives it.

#include <data_ops/GenericPhase.h>

#include <boost/filesystem/path.hpp>

namespace zv::storage {
class AsyncXvolArchive;
}

namespace zv::data_ops {

class MipPhase : public GenericPhase
{
    Q_OBJECT

public:
    MipPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_outputFolder}; }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_outputFolder;
    const storage::AsyncXvolArchive& m_archive;
};

} // namespace zv::data_ops
