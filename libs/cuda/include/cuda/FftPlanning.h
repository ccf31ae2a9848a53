#pragma once

// How the host back-end plans its FFTs, and what it offers code that watches or shares that work.
//
// The first execution of a shape, direction and placement never waits for a measurement: it
// runs on the full-quality plan when FFTW's wisdom holds one, else on an estimate plan, both
// ready at once. For a 2-D or 3-D shape larger than the cache that estimate is made of the
// transform's lines, one dimension at a time, far closer to the measured plan's speed than
// FFTW's estimate of the whole. Without wisdom one planner thread measures the same transform
// (without a limit, or for ZV_FFTW_PLAN_SECONDS) and swaps the better plan in for later
// executions; the plan being executed meanwhile stays valid until its last execution ends. A
// first use that arrives while the planner thread is measuring interrupts it (FFTW stops at its
// next check of its time limit, within one candidate's measurement); the interrupted plan is
// redone afterwards. ZV_FFTW_PLANNER=estimate plans once, FFTW's estimate of the whole
// transform, without measuring and without background work.
//
// FFTW's wisdom is kept per user and machine in "$XDG_CACHE_HOME/Quorbel/fftw/" (else
// "$HOME/.cache/Quorbel/fftw/"), one file per precision and thread count: read once before the
// first plan, written again after new plans. ZV_FFTW_WISDOM=off leaves it alone. Each write goes
// to a temporary file named after the writing process, then is renamed into place; temporary
// files left by writers that were killed are removed when the folder is read.
//
// A measurement counts only when it was quiet: while the layer ran work for other threads, the
// process took more than the planner's threads, or other processes took more than half a core,
// FFTW's pick of the moment is used but not kept as final. Beside the wisdom file
// ("...-timings.wisdom") the planner keeps, for each plan, whether it was measured quiet and how
// long one execution took then. A plan from wisdom that was not measured quiet, or whose
// executions (the best of five in a row) run over 1.15 times the time on record, is measured
// again from nothing, once, when the machine and the process stay idle for as long as the
// measurement may take, about a thousand executions at the time on record (looked for over a few
// seconds, then again every half minute; waitForFftPlanner waits while it is looked for, not for
// the later tries). ZV_FFTW_LOAD=idle or busy gives the verdict on the load instead of reading it
// (for tests); under "idle" the layer's own work still ends an idle stretch.
//
// FFTW's planner is one per process and not thread-safe: code that calls FFTW's single-precision
// planner directly in a process that also uses this layer must do so inside runWithFftPlanner.
// Executions never need it.

#include <array>
#include <chrono>
#include <functional>

namespace zv::gpu {

/// Counts since the start of the process.
struct FftPlanningStatistics
{
    int firstUsePlans = 0;      // plans made (from wisdom or estimated) at the first use of a transform
    int fromWisdom = 0;         // first uses served at full quality from wisdom, without measuring
    int byLines = 0;            // first uses served by estimate plans of the transform's lines
    int backgroundPlans = 0;    // re-plans completed by the planner thread
    int interruptedPlans = 0;   // re-plans interrupted by a first use (and redone later)
    int swaps = 0;              // plans replaced by their re-plan
    int wisdomFilesWritten = 0; // wisdom files written
    int busyPlans = 0;          // re-plans measured while the process or the machine was busy
    int idleRemeasures = 0;     // plans measured again in an idle stretch and swapped in
    int deferredRemeasures = 0; // re-measurements put aside for want of an idle stretch
    int slowExecutions = 0;     // plans from wisdom found running slower than on record
};

FftPlanningStatistics fftPlanningStatistics();

/// Waits until no re-plan is queued or running and the wisdom file is up to date; false when
/// the time ran out first. Re-measurements put aside for want of an idle stretch are not waited
/// for.
bool waitForFftPlanner(std::chrono::milliseconds timeout);

/// Runs work while holding the layer's planner lock.
void runWithFftPlanner(const std::function<void()>& work);

/// Points in the planning of a transform, reported to the hook of tests that check ordering.
enum class FftPlannerEvent
{
    WaitingForPlan,     // a first use waits for another thread planning the same transform
    WaitingForPlanner,  // a first use is about to take the planner lock
    FirstUsePlanning,   // a first use holds the planner lock and starts planning
    BackgroundPlanning, // the planner thread holds the planner lock and starts a re-plan
    WisdomPartWritten,  // part of a new wisdom file is in its temporary file (rank 0, no extents)
};

/// Called on the thread concerned, outside the layer's own state lock; FirstUsePlanning and
/// BackgroundPlanning while the planner lock is held. extents: outermost first, rank entries.
using FftPlannerHook = std::function<void(FftPlannerEvent event, int rank, const std::array<int, 3>& extents)>;

/// Installs the hook (an empty one removes it). For tests.
void setFftPlannerHook(FftPlannerHook hook);

} // namespace zv::gpu
