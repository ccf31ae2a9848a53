#pragma once

// Stitches the fluorescence images of every grid scan of an open .xvol into 8-bit BigTIFF
// stacks "<area>_well<..>[_loc<..>]_<channel>_stitched.tiff",
// one page per complete grid and cycle. Catches nothing: a failure ends the phase, the stacks
// closed so far stay. Runs on the coordinator's worker thread; the archive outlives it.

#include <data_ops/GenericPhase.h>

#include <boost/filesystem/path.hpp>

namespace zv::storage {
class AsyncXvolArchive;
}

namespace zv::data_ops {

class StitchFluoPhase : public GenericPhase
{
    Q_OBJECT

public:
    StitchFluoPhase(const boost::filesystem::path& outputFolder, const storage::AsyncXvolArchive& archive);

    std::string name() override;
    std::vector<boost::filesystem::path> outputFolders() const override { return {m_outputFolder}; }

protected:
    void procedureImpl() override;

private:
    boost::filesystem::path m_outputFolder;
    const storage::AsyncXvolArchive& m_archive;
};

} // namespace zv::data_ops
