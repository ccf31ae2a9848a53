#include "storage/xvol_files/XvolLayout.h"

#include <fmt/format.h>

namespace zv::storage::xvol {

boost::filesystem::path volFilesFolder(const boost::filesystem::path& xvolPath)
{
    return xvolPath.parent_path() / (xvolPath.stem().string() + "_vol_files");
}

std::string volFileName(const Location& location, int gridscanIndex)
{
    std::string name =
        fmt::format("well{}_loc{:02}", location.well().wellName(), location.numberWithinWell().value() + 1);
    if (gridscanIndex >= 0)
        name += fmt::format("_gridscan{}", gridscanIndex + 1);
    return name + ".vol";
}

ImageIdentifier riPreviewId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::RI, FluoChannel::INVALID});
}

ImageIdentifier fluoPreviewId(const FrameIdentifier& frame, FluoChannel channel)
{
    return ImageIdentifier(frame, {ContentType::Fluo, channel});
}

ImageIdentifier maxProjId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::MIP, FluoChannel::INVALID});
}

ImageIdentifier whiteLightId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::WhiteLight, FluoChannel::INVALID});
}

} // namespace zv::storage::xvol
