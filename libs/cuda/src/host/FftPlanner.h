#pragma once

// The plans of the host back-end's cuFFT calls (FftPlan): made at the first use of a transform,
// improved by one planner thread, shared by every handle of the same shape for the life of the
// process. Two locks: m_mutex guards the table of plans and the planner thread's queue and is
// held only briefly; m_plannerMutex serialises every call into FFTW's planner (planning,
// destroying plans, wisdom), which can take minutes. Executions take neither for longer than a
// table look-up.

#include "FftPlan.h"
#include "FftLoad.h"
#include "FftPlanRecords.h"
#include "FftWisdom.h"

#include <cuda/FftPlanning.h>

#include <fftw3.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::gpu::host {

/// A plan shared by its executions; the last reference hands its FFTW plans to the planner
/// thread, which destroys them under the planner lock.
using FftwPlanRef = std::shared_ptr<const FftPlan>;

class FftPlanner
{
public:
    /// The process's planner; never destroyed, so handles may be used from static destructors.
    static FftPlanner& instance();

    /// The plan to execute for key, made on first use (other threads asking for the same key
    /// meanwhile wait for that plan); null when FFTW cannot plan it.
    FftwPlanRef planFor(const FftPlanKey& key);

    FftPlanningStatistics statistics() const;
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    void runWithPlannerLock(const std::function<void()>& work);
    void setHook(FftPlannerHook hook);

private:
    enum class SlotState
    {
        Planning,
        Ready,
        Failed,
    };

    struct Slot
    {
        SlotState state = SlotState::Planning;
        FftwPlanRef plan;
    };

    // A re-plan for the planner thread, with the settings read at the first use.
    struct Job
    {
        FftPlanKey key;
        unsigned flags;
        double seconds; // negative: no limit
        // Measured again in an idle moment: its plan was measured on a busy machine, or runs
        // slower than when it was measured.
        bool remeasure = false;
    };

    // What the planner thread's measurement of a job gave.
    struct Measured
    {
        fftwf_plan plan = nullptr;
        bool interrupted = false;
        double seconds = 0;            // one execution of the plan, right after it was made
        std::string fresh;             // the measurement's own wisdom, not yet added to FFTW's
        std::unique_ptr<FftLoad> load; // watching since before the measurement
    };

    struct Settings
    {
        unsigned flags;           // FFTW_ESTIMATE, FFTW_MEASURE or FFTW_PATIENT
        double backgroundSeconds; // negative: no limit
    };

    struct FirstUsePlan
    {
        std::unique_ptr<FftPlan> plan;
        bool final = true; // nothing better to expect from a re-plan
        bool fromWisdom = false;
        bool byLines = false;
        bool remeasure = false;                // from wisdom a busy measurement left
        std::optional<double> recordedSeconds; // from quiet wisdom: the execution time on record
    };

    FftPlanner() = default;

    static Settings readSettings();
    FftwPlanRef share(std::unique_ptr<FftPlan> plan);
    void retire(FftPlan* plan);
    void report(FftPlannerEvent event, const FftShape& shape);

    // Caller holds m_plannerMutex.
    void prepareFftw();
    // interrupted: null for a first use; for the planner thread, set when a first use interrupted
    // the plan (which is then dropped).
    fftwf_plan makePlan(const FftPlanKey& key, unsigned flags, double seconds, bool* interrupted);
    // From wisdom at full quality, else an estimate (of the whole transform, or of its lines
    // where they pay), never a measurement.
    FirstUsePlan planFirstUse(const FftPlanKey& key, const Settings& settings);

    // Caller holds m_plannerMutex. Starts watching the machine's load before it measures.
    Measured measure(const Job& job);
    // Caller holds m_plannerMutex. Adds a kept measurement's own wisdom to FFTW's.
    void addWisdom(const std::string& fresh, bool busy);
    // The time of one execution of plan, the best of two after a first that touches the arrays.
    double timeExecution(fftwf_plan plan, const FftPlanKey& key);
    // Waits for the machine to stay idle for stretch, tried again for a few seconds; false when
    // it did not.
    bool waitForIdleStretch(std::chrono::duration<double> stretch);
    // How long the machine must stay idle for a re-measurement of key to start.
    std::chrono::duration<double> remeasureStretch(const FftPlanKey& key);
    // From an executing thread: the plan from wisdom of key runs slower than on record.
    void executionRanSlow(const FftPlanKey& key);

    void startPlannerThread();
    void runPlannerThread();
    bool idle() const;

    // Never release a FftwPlanRef while holding m_mutex: its deleter takes it.
    mutable std::mutex m_mutex;
    std::condition_variable m_planned; // a first-use plan is ready or failed
    std::condition_variable m_work;    // work for the planner thread
    std::condition_variable m_idle;    // the planner thread may have become idle
    std::map<FftPlanKey, Slot> m_slots;
    std::deque<Job> m_queue;
    // Re-measurements that found no idle moment: tried again now and then, not waited for.
    std::deque<Job> m_deferred;
    std::set<FftPlanKey> m_ranSlow; // shapes already re-measured for a slow execution
    std::vector<fftwf_plan> m_retired;
    bool m_wisdomChanged = false;
    bool m_jobRunning = false;         // the planner thread is working on a job
    bool m_backgroundPlanning = false; // the planner thread is inside FFTW's planner
    bool m_interruptRequested = false;
    int m_firstUsesWaiting = 0; // first uses waiting for or holding the planner lock
    bool m_threadStarted = false;
    FftPlanningStatistics m_statistics;
    std::shared_ptr<const FftPlannerHook> m_hook;

    std::mutex m_plannerMutex;
    bool m_fftwReady = false;
    FftWisdom m_wisdom;
    FftWisdom m_recordsFile;
    FftPlanRecords m_records;
};

} // namespace zv::gpu::host
