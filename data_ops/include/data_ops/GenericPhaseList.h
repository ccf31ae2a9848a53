#pragma once

// Which phases an extraction runs, in which order, into which folders, and which folders a new
// extraction empties first.

#include <boost/filesystem/path.hpp>

#include <memory>
#include <vector>

namespace zv::data_ops {

class GenericPhase;

class GenericPhaseList
{
public:
    virtual ~GenericPhaseList() = default;

    /// Reads what the phases need; false fails the extraction.
    virtual bool setup() = 0;
    /// The phases in run order, writing below outputFolder.
    virtual std::vector<std::unique_ptr<GenericPhase>> createPhases(const boost::filesystem::path& outputFolder) = 0;
    /// The folders below outputFolder removed, with their content, before the phases run: those
    /// the phases of createPhases(outputFolder) write, each once.
    virtual std::vector<boost::filesystem::path> foldersToClear(const boost::filesystem::path& outputFolder);
};

} // namespace zv::data_ops
