#include "EngineUtils.h"

#include <foundation/ProcessUtils.h>

namespace zv::kelvo_analytics {

boost::filesystem::path cellProfilerExecutable()
{
    return zv::system::binFolder() / "cellprofiler" / "CellProfiler";
}

} // namespace zv::kelvo_analytics
