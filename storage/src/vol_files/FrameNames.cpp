#include "storage/vol_files/FrameNames.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/index/FrameIndex.h"

#include <zvtools/Exception.h>

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace zv::storage {

std::string makeFrameName(std::chrono::duration<double> time)
{
    const double seconds = time.count();
    // Times count from the start of the acquisition: a negative one would name a folder
    // "0000000-12", and NaN or infinity have no integer to round to.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << seconds;
        logAndThrow<InvalidArgument>(ZV_HERE, "Invalid frame time " + text.str() + " s");
    }
    const double milliseconds = seconds * 1000.0;
    if (milliseconds >= 9.2e18)
        logAndThrow<InvalidArgument>(ZV_HERE, "Frame time out of range");
    // Every file of a frame names its folder: the name is made without a stream.
    return fmt::format(FMT_COMPILE("{:010d}"), std::llround(milliseconds));
}

boost::filesystem::path makeFramePath(std::chrono::duration<double> time)
{
    return boost::filesystem::path(makeFrameName(time));
}

boost::filesystem::path makeFramePath(const FrameIndex& index)
{
    return makeFramePath(index.description().time().value());
}

} // namespace zv::storage
