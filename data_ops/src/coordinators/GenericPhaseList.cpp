/*
 * Finds the folders a new export must empty by creating the phases just to ask for their output
 * folders. A folder two phases share is listed once, at its first place.
 */
#include "data_ops/GenericPhaseList.h"

#include "data_ops/GenericPhase.h"

#include <algorithm>

namespace zv::data_ops {

std::vector<boost::filesystem::path> GenericPhaseList::foldersToClear(const boost::filesystem::path& outputFolder)
{
    std::vector<boost::filesystem::path> folders;
    for (const std::unique_ptr<GenericPhase>& phase : createPhases(outputFolder)) {
        for (const boost::filesystem::path& folder : phase->outputFolders()) {
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
    }
    return folders;
}

} // namespace zv::data_ops
