#pragma once

// What the planner knows of each plan in FFTW's wisdom beyond FFTW's own text: whether it was
// measured on a quiet machine, and how long one execution took then. Kept beside the wisdom
// file, one line a plan:
//   zv-fft-plans 2
//   <rank> <n0> <n1> <n2> <batch> <sign> <in place> <aligned> <serial> quiet|busy <seconds>
// A plan of the wisdom without a line (wisdom from before, or a line lost) counts as busy. The
// reader skips lines it cannot take whole.

#include "FftPlan.h"

#include <map>
#include <string>
#include <string_view>

namespace zv::gpu::host {

struct FftPlanRecord
{
    bool quiet = false;
    double seconds = 0; // one execution, measured right after the plan

    bool operator==(const FftPlanRecord&) const = default;
};

using FftPlanRecords = std::map<FftPlanKey, FftPlanRecord>;

/// Far above the shapes of any process: a file with more lines is cut there.
constexpr std::size_t MAX_FFT_PLAN_RECORDS = 4096;

FftPlanRecords parseFftPlanRecords(std::string_view text);
/// Whether text begins with the header of this version (version 1 kept the picks of busy
/// moments in the wisdom of quiet plans).
bool fftPlanRecordsOfThisVersion(std::string_view text);
std::string formatFftPlanRecords(const FftPlanRecords& records);

} // namespace zv::gpu::host
