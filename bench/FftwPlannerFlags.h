#pragma once

// The FFTW planner flags the benchmarks' direct FFTW peers use: the same rigour as the GPU layer's
// plans (ZV_FFTW_PLANNER: estimate, measure (default) or patient), so both sides plan alike.

#include <fftw3.h>

#include <cstdlib>
#include <string_view>

namespace zv::bench {

inline unsigned plannerFlags()
{
    const char* text = std::getenv("ZV_FFTW_PLANNER");
    const std::string_view mode = text != nullptr ? text : "measure";
    if (mode == "estimate")
        return FFTW_ESTIMATE;
    return mode == "patient" ? FFTW_PATIENT : FFTW_MEASURE;
}

} // namespace zv::bench
