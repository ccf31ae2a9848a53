#pragma once

// Small pieces the engine's segmentation strategies share.

#include <boost/filesystem/path.hpp>

namespace zv::kelvo_analytics {

/// The external segmentation program that protocol steps start ("--cp_path"): the binaries'
/// folder / "cellprofiler" / "CellProfiler". The engine never starts it.
boost::filesystem::path cellProfilerExecutable();

} // namespace zv::kelvo_analytics
