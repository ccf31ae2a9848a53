#include "FftPlanner.h"

#include "FftBuffers.h"

#include <logging/Logger.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace zv::gpu::host {
namespace {

// Samples a thread of a transform takes at the least: waking a sleeping worker costs some
// microseconds, as long as a thread takes for a few thousand samples. At 65 536 a 512 x 512
// transform ran on 4 threads and took 1.9 times FFTW's own best plan of all 16; at 16 384 it runs
// on 16 like that plan and as fast, a 128 x 128 one on the calling thread, and a 256 x 256 one on 4.
constexpr long SAMPLES_PER_THREAD = 16384;

constexpr double NO_TIME_LIMIT = -1.0;

// Plans from wisdom of at least this many samples have their executions timed against the
// record: two clock readings are lost in the time of such a transform.
constexpr long WATCHED_SAMPLES = 4096;

// How often re-measurements put aside for want of an idle stretch look for one again.
constexpr std::chrono::seconds DEFERRED_RETRY{30};

// A re-measurement waits for the machine to stay idle for as long as FFTW's measurement of its
// shape may take, about a thousand executions of the plan on record: a 192 x 512 x 512 transform's
// took 12 s on a quiet machine and 25 s beside a reconstruction (380 and 1,040 executions), a
// 512 x 512 one's 0.8 s (1,700). A measurement that started in the second or two between the
// volumes of a time-lapse ran on across the next three, slowing them by a third and holding its
// 400 MB of arrays beside them, and a measurement so disturbed is not kept: it was made again in
// the next gap. (An idle stretch ends at the first quarter of a second at work.)
constexpr double EXECUTIONS_PER_MEASUREMENT = 1000.0;
constexpr double LONGEST_STRETCH = 300.0;

int machineThreads()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int planThreads(const FftPlanKey& key)
{
    if (key.serial)
        return 1;
    return static_cast<int>(std::clamp<long>(elementCount(key.shape) / SAMPLES_PER_THREAD, 1, machineThreads()));
}

// FFTW's buffered solvers take their buffers at every execution (a buffered plan of 96 x 64 x 64
// took 144 blocks, one of 96 x 512 x 512 took 51 984), and a regularisation runs the same two
// transforms of a volume thousands of times. With FFTW's blocks recycled (FftBuffers.h) they cost
// the C library nothing, and FFTW measures its buffered solvers against the others, as its best
// plan does: at 96 x 512 x 512 those without ran 1.25 to 1.4 times as long. Where they are not
// recycled, volume transforms (rank 3) are planned without them, so that their plans allocate
// nothing when they run.
unsigned shapeFlags(const FftPlanKey& key)
{
    return key.shape.rank == 3 && !buffersRecycled() ? unsigned(FFTW_NO_BUFFERING) : 0u;
}

std::optional<double> secondsFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value >= 0.0) || value > 1e9) {
        logger::getLogger("Cuda")->warn("{}:{} Ignoring {}={}: not a number of seconds", ZV_HERE, name, text);
        return std::nullopt;
    }
    return value;
}

} // namespace

FftPlanner& FftPlanner::instance()
{
    static auto* const planner = new FftPlanner;
    return *planner;
}

FftPlanner::Settings FftPlanner::readSettings()
{
    Settings settings{};
    const char* text = std::getenv("ZV_FFTW_PLANNER");
    const std::string_view mode = text != nullptr ? text : "measure";
    settings.flags = mode == "estimate" ? FFTW_ESTIMATE : mode == "patient" ? FFTW_PATIENT : FFTW_MEASURE;
    settings.backgroundSeconds = secondsFromEnvironment("ZV_FFTW_PLAN_SECONDS").value_or(NO_TIME_LIMIT);
    return settings;
}

FftwPlanRef FftPlanner::planFor(const FftPlanKey& asked)
{
    // Small transforms run on one thread anyway: serial callers share their plans.
    FftPlanKey key = asked;
    key.serial = key.serial && elementCount(key.shape) >= 2 * SAMPLES_PER_THREAD;
    std::unique_lock lock(m_mutex);
    auto [it, inserted] = m_slots.try_emplace(key);
    Slot& slot = it->second;
    if (!inserted && slot.state == SlotState::Ready)
        return slot.plan;
    if (!inserted && slot.state == SlotState::Planning) {
        lock.unlock();
        report(FftPlannerEvent::WaitingForPlan, key.shape);
        lock.lock();
        m_planned.wait(lock, [&] { return slot.state != SlotState::Planning; });
        return slot.plan;
    }
    slot.state = SlotState::Planning;
    const Settings settings = readSettings();
    ++m_firstUsesWaiting;
    if (m_backgroundPlanning && !m_interruptRequested) {
        // FFTW offers no other way to stop its planner: it reads its time limit while it measures
        // and gives up at the next check. The planner thread drops what it gets and plans again
        // once no first use waits.
        m_interruptRequested = true;
        ++m_statistics.interruptedPlans;
        fftwf_set_timelimit(0.0);
    }
    lock.unlock();

    report(FftPlannerEvent::WaitingForPlanner, key.shape);
    FirstUsePlan made;
    {
        std::lock_guard planner(m_plannerMutex);
        report(FftPlannerEvent::FirstUsePlanning, key.shape);
        made = planFirstUse(key, settings);
    }
    const bool fromWisdom = made.fromWisdom;
    if (made.plan && made.recordedSeconds && elementCount(key.shape) >= WATCHED_SAMPLES)
        made.plan->watch(*made.recordedSeconds, [this, key] { executionRanSlow(key); });
    FftwPlanRef plan = made.plan ? share(std::move(made.plan)) : nullptr;

    lock.lock();
    --m_firstUsesWaiting;
    slot.plan = plan;
    slot.state = plan ? SlotState::Ready : SlotState::Failed;
    if (plan) {
        ++m_statistics.firstUsePlans;
        if (fromWisdom)
            ++m_statistics.fromWisdom;
        if (made.byLines)
            ++m_statistics.byLines;
        if (!made.final)
            m_queue.push_back(Job{key, settings.flags, settings.backgroundSeconds, made.remeasure});
        if (!fromWisdom && settings.flags != FFTW_ESTIMATE && m_wisdom.enabled())
            m_wisdomChanged = true;
        if (!made.final || m_wisdomChanged)
            startPlannerThread();
    }
    m_planned.notify_all();
    m_work.notify_all();
    m_idle.notify_all();
    return plan;
}

FftPlanner::FirstUsePlan FftPlanner::planFirstUse(const FftPlanKey& key, const Settings& settings)
{
    prepareFftw();
    FirstUsePlan made;
    const auto whole = [](fftwf_plan plan) { return plan != nullptr ? std::make_unique<FftPlan>(plan) : nullptr; };
    if (settings.flags == FFTW_ESTIMATE) {
        made.plan = whole(makePlan(key, FFTW_ESTIMATE, NO_TIME_LIMIT, nullptr));
        return made;
    }
    // Wisdom at full quality, from this process or an earlier one, needs no measurement.
    made.plan = whole(makePlan(key, settings.flags | FFTW_WISDOM_ONLY, settings.backgroundSeconds, nullptr));
    if (made.plan) {
        made.fromWisdom = true;
        // Final only when it was measured on a quiet machine; FFTW's pick under contention can
        // run far slower than its best once the machine is quiet, and would serve every later
        // process.
        const auto record = m_records.find(key);
        if (record != m_records.end() && record->second.quiet) {
            made.recordedSeconds = record->second.seconds;
        } else {
            made.final = false;
            made.remeasure = true;
        }
        return made;
    }
    // Never a measurement here: FFTW checks its time limit only between the candidates it
    // measures, and one candidate of a large 3-D shape can take seconds on a busy machine, so a
    // limited measurement still overruns its limit. An estimate is ready at once, of the lines
    // where the whole transform's estimate would run far slower than its measured plan; the
    // planner thread measures and swaps the better plan in.
    if (FftPlan::linesPay(key.shape)) {
        made.plan = FftPlan::byLines(key.shape, key.sign, key.aligned, planThreads(key));
        made.byLines = made.plan != nullptr;
    }
    if (!made.plan)
        made.plan = whole(makePlan(key, FFTW_ESTIMATE, NO_TIME_LIMIT, nullptr));
    made.final = !made.plan;
    return made;
}

void FftPlanner::prepareFftw()
{
    if (m_fftwReady)
        return;
    fftwf_init_threads();
    if (!buffersRecycled())
        logger::getLogger("Cuda")->info("{}:{} FFTW keeps its own allocation functions: volume transforms are "
                                        "planned without its buffered solvers",
                                        ZV_HERE);
    // After the threads are set up: FFTW accepts only wisdom made with the same solvers.
    m_wisdom = FftWisdom::fromEnvironment(machineThreads());
    m_wisdom.removeAbandonedTemporaries();
    m_recordsFile = m_wisdom.records();
    // Records without the wisdom they describe are of no use: a plan not in FFTW's wisdom is
    // measured anyway. Wisdom whose records are of an earlier version is not read at all: that
    // version kept the picks of busy moments for parts of the plans it called quiet. (Wisdom
    // without records is read; each of its plans counts as busy.)
    const auto records = m_recordsFile.readText();
    if (records && !fftPlanRecordsOfThisVersion(*records)) {
        logger::getLogger("Cuda")->info("{}:{} The FFT wisdom in {} is of an earlier version: its plans are measured "
                                        "again",
                                        ZV_HERE, m_wisdom.file().string());
    } else if (m_wisdom.importIntoFftw() && records) {
        m_records = parseFftPlanRecords(*records);
    }
    m_fftwReady = true;
}

fftwf_plan FftPlanner::makePlan(const FftPlanKey& key, unsigned flags, double seconds, bool* interrupted)
{
    const long count = elementCount(key.shape);
    // Plans on scratch arrays, since measuring overwrites them.
    auto* in = fftwf_alloc_complex(count);
    auto* out = key.inPlace ? in : fftwf_alloc_complex(count);
    if (in == nullptr || out == nullptr) {
        fftwf_free(in);
        if (out != in)
            fftwf_free(out);
        return nullptr;
    }
    fftwf_plan_with_nthreads(planThreads(key));
    fftwf_set_timelimit(seconds < 0 ? FFTW_NO_TIMELIMIT : seconds);
    if (interrupted != nullptr) {
        std::lock_guard lock(m_mutex);
        *interrupted = m_firstUsesWaiting > 0;
        m_backgroundPlanning = !*interrupted;
        m_interruptRequested = false;
    }
    fftwf_plan plan = nullptr;
    if (interrupted == nullptr || !*interrupted) {
        if (interrupted != nullptr)
            report(FftPlannerEvent::BackgroundPlanning, key.shape);
        const unsigned all = flags | (key.aligned ? 0u : unsigned(FFTW_UNALIGNED)) | shapeFlags(key);
        const auto& s = key.shape;
        const int distance = static_cast<int>(count / s.batch);
        plan = fftwf_plan_many_dft(s.rank, s.n.data(), s.batch, in, nullptr, 1, distance, out, nullptr, 1, distance,
                                   key.sign, all);
    }
    if (interrupted != nullptr) {
        std::lock_guard lock(m_mutex);
        m_backgroundPlanning = false;
        *interrupted = *interrupted || std::exchange(m_interruptRequested, false);
    }
    if (interrupted != nullptr && *interrupted && plan != nullptr) {
        fftwf_destroy_plan(plan);
        plan = nullptr;
    }
    fftwf_free(in);
    if (out != in)
        fftwf_free(out);
    return plan;
}

FftwPlanRef FftPlanner::share(std::unique_ptr<FftPlan> plan)
{
    return FftwPlanRef(plan.release(), [this](FftPlan* p) { retire(p); });
}

void FftPlanner::retire(FftPlan* plan)
{
    const auto plans = plan->takeFftwPlans();
    delete plan;
    std::lock_guard lock(m_mutex);
    m_retired.insert(m_retired.end(), plans.begin(), plans.end());
    startPlannerThread();
    m_work.notify_all();
}

void FftPlanner::report(FftPlannerEvent event, const FftShape& shape)
{
    std::shared_ptr<const FftPlannerHook> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    if (hook && *hook)
        (*hook)(event, shape.rank, shape.n);
}

void FftPlanner::setHook(FftPlannerHook hook)
{
    auto shared = std::make_shared<const FftPlannerHook>(std::move(hook));
    std::lock_guard lock(m_mutex);
    m_hook = std::move(shared);
}

void FftPlanner::startPlannerThread()
{
    if (m_threadStarted)
        return;
    m_threadStarted = true;
    // Detached: the planner lives as long as the process.
    std::thread([this] { runPlannerThread(); }).detach();
}

bool FftPlanner::idle() const
{
    return m_queue.empty() && !m_jobRunning && !m_wisdomChanged && m_firstUsesWaiting == 0 && m_retired.empty();
}

FftPlanner::Measured FftPlanner::measure(const Job& job)
{
    Measured m;
    m.load = std::make_unique<FftLoad>();
    // Every measurement starts from no wisdom at all. FFTW plans the parts of a transform from
    // the wisdom it holds without measuring them again, so a shape measured on a quiet machine
    // would take over what a busy moment picked for a part it shares with another shape, and its
    // slower time would go on record as quiet. The wisdom is put back afterwards; what this
    // measurement learnt is added once its load is known.
    std::string kept;
    {
        char* text = fftwf_export_wisdom_to_string();
        kept = text != nullptr ? text : "";
        std::free(text);
    }
    fftwf_forget_wisdom();
    m.plan = makePlan(job.key, job.flags, job.seconds, &m.interrupted);
    if (m.plan != nullptr)
        m.seconds = timeExecution(m.plan, job.key);
    {
        char* text = fftwf_export_wisdom_to_string();
        m.fresh = text != nullptr ? text : "";
        std::free(text);
    }
    fftwf_forget_wisdom();
    if (!kept.empty())
        fftwf_import_wisdom_from_string(kept.c_str());
    return m;
}

void FftPlanner::addWisdom(const std::string& fresh, bool busy)
{
    if (!busy) {
        // Quiet: its picks replace what FFTW held for the same problems.
        fftwf_import_wisdom_from_string(fresh.c_str());
        return;
    }
    // A busy pick serves its shape until an idle moment measures it again, but never replaces
    // what FFTW held for a part that other shapes share: the wisdom held before goes on top.
    char* text = fftwf_export_wisdom_to_string();
    const std::string held = text != nullptr ? text : "";
    std::free(text);
    fftwf_import_wisdom_from_string(fresh.c_str());
    if (!held.empty())
        fftwf_import_wisdom_from_string(held.c_str());
}

double FftPlanner::timeExecution(fftwf_plan plan, const FftPlanKey& key)
{
    const long count = elementCount(key.shape);
    auto* in = fftwf_alloc_complex(count);
    auto* out = key.inPlace ? in : fftwf_alloc_complex(count);
    double best = 0;
    if (in != nullptr && out != nullptr) {
        std::fill_n(reinterpret_cast<float*>(in), 2 * count, 0.0f);
        best = std::numeric_limits<double>::max();
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            fftwf_execute_dft(plan, in, out);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (i > 0)
                best = std::min(best, seconds);
        }
    }
    fftwf_free(in);
    if (out != in)
        fftwf_free(out);
    return best;
}

bool FftPlanner::waitForIdleStretch(std::chrono::duration<double> stretch)
{
    const auto giveUp = std::chrono::steady_clock::now() + FftLoad::patience();
    do {
        if (FftLoad::idleFor(stretch))
            return true;
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
}

std::chrono::duration<double> FftPlanner::remeasureStretch(const FftPlanKey& key)
{
    std::lock_guard planner(m_plannerMutex);
    const auto record = m_records.find(key);
    const double seconds = record != m_records.end() ? record->second.seconds : 0.0;
    return std::chrono::duration<double>(std::clamp(seconds * EXECUTIONS_PER_MEASUREMENT, 0.0, LONGEST_STRETCH));
}

void FftPlanner::executionRanSlow(const FftPlanKey& key)
{
    const Settings settings = readSettings();
    std::lock_guard lock(m_mutex);
    ++m_statistics.slowExecutions;
    if (!m_ranSlow.insert(key).second)
        return;
    m_queue.push_back(Job{key, settings.flags, settings.backgroundSeconds, true});
    startPlannerThread();
    m_work.notify_all();
}

void FftPlanner::runPlannerThread()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        const auto ready = [&] {
            return m_firstUsesWaiting == 0 && (!m_queue.empty() || m_wisdomChanged || !m_retired.empty());
        };
        while (!ready()) {
            if (m_deferred.empty()) {
                m_work.wait(lock);
            } else if (m_work.wait_for(lock, DEFERRED_RETRY) == std::cv_status::timeout) {
                m_queue.insert(m_queue.end(), m_deferred.begin(), m_deferred.end());
                m_deferred.clear();
            }
        }
        const auto retired = std::exchange(m_retired, {});
        std::optional<Job> job;
        if (!m_queue.empty()) {
            job = m_queue.front();
            m_queue.pop_front();
        }
        const bool wisdomChanged = std::exchange(m_wisdomChanged, false);
        m_jobRunning = true;
        lock.unlock();

        // A re-measurement needs the machine idle for as long as it may take; without that it
        // waits aside, and the plan in use stays.
        std::optional<Job> aside;
        if (job && job->remeasure && !waitForIdleStretch(remeasureStretch(job->key)))
            aside = std::exchange(job, std::nullopt);

        Measured measured;
        double took = 0; // the measurement's own seconds, for the log
        {
            std::lock_guard planner(m_plannerMutex);
            for (fftwf_plan plan : retired)
                fftwf_destroy_plan(plan);
            if (job) {
                const auto measuring = std::chrono::steady_clock::now();
                measured = measure(*job);
                took = std::chrono::duration<double>(std::chrono::steady_clock::now() - measuring).count();
            }
        }
        fftwf_plan better = measured.plan;
        // Judged outside the planner lock: a short measurement is watched a little longer.
        const bool busy = better != nullptr && measured.load->busy(planThreads(job->key));
        measured.load.reset();
        // A re-measurement that was not quiet tells nothing better than the plan in use.
        const bool keep = better != nullptr && !(job->remeasure && busy);
        if (better != nullptr) {
            const auto& n = job->key.shape.n;
            logger::getLogger("Cuda")->debug(
                "{}:{} FFT plan of rank {} ({} x {} x {}, {} at once) measured in {:.2f} s{}", ZV_HERE,
                job->key.shape.rank, n[0], n[1], n[2], job->key.shape.batch, took,
                keep ? (busy ? ", on a busy machine" : "") : ", disturbed: dropped");
        }
        std::string wisdom;
        std::string records;
        {
            std::lock_guard planner(m_plannerMutex);
            if (better != nullptr && !keep) {
                fftwf_destroy_plan(better);
                better = nullptr;
            }
            if (keep && !measured.fresh.empty())
                addWisdom(measured.fresh, busy);
            if (keep) {
                m_records[job->key] = FftPlanRecord{!busy, measured.seconds};
                records = formatFftPlanRecords(m_records);
            }
            if ((keep || wisdomChanged) && m_wisdom.enabled()) {
                char* text = fftwf_export_wisdom_to_string();
                if (text != nullptr)
                    wisdom = text;
                std::free(text);
            }
        }
        // The wisdom first: records never call quiet a plan whose wisdom did not reach the disk.
        const bool saved = !wisdom.empty()
                           && m_wisdom.save(wisdom, [this] { report(FftPlannerEvent::WisdomPartWritten, FftShape{}); });
        if (!records.empty() && (saved || m_wisdom.holds(wisdom)))
            m_recordsFile.save(records);
        FftwPlanRef replaced = better != nullptr ? share(std::make_unique<FftPlan>(better)) : nullptr;

        lock.lock();
        if (aside) {
            ++m_statistics.deferredRemeasures;
            m_deferred.push_back(*aside);
        } else if (job && measured.interrupted) {
            m_queue.push_front(*job);
        } else if (job && replaced) {
            ++m_statistics.backgroundPlans;
            ++m_statistics.swaps;
            if (job->remeasure)
                ++m_statistics.idleRemeasures;
            std::swap(m_slots.at(job->key).plan, replaced);
            if (busy) {
                ++m_statistics.busyPlans;
                m_queue.push_back(Job{job->key, job->flags, job->seconds, true});
            }
        } else if (job && busy) {
            ++m_statistics.busyPlans;
            m_deferred.push_back(*job);
        } else if (job) {
            logger::getLogger("Cuda")->warn("{}:{} FFTW could not re-plan a transform of rank {}; the first plan stays",
                                            ZV_HERE, job->key.shape.rank);
        }
        if (saved)
            ++m_statistics.wisdomFilesWritten;
        lock.unlock();
        // The plan swapped out: destroyed once its last execution has ended, its FFTW plans by the
        // next turn. Idle only after that, so that nothing the planner does (retiring allocates)
        // follows a wait for it.
        replaced.reset();
        lock.lock();
        m_jobRunning = false;
        m_idle.notify_all();
    }
}

FftPlanningStatistics FftPlanner::statistics() const
{
    std::lock_guard lock(m_mutex);
    return m_statistics;
}

bool FftPlanner::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [&] { return idle(); });
}

void FftPlanner::runWithPlannerLock(const std::function<void()>& work)
{
    std::lock_guard planner(m_plannerMutex);
    work();
}

} // namespace zv::gpu::host

namespace zv::gpu {

FftPlanningStatistics fftPlanningStatistics()
{
    return host::FftPlanner::instance().statistics();
}

bool waitForFftPlanner(std::chrono::milliseconds timeout)
{
    return host::FftPlanner::instance().waitUntilIdle(timeout);
}

void runWithFftPlanner(const std::function<void()>& work)
{
    host::FftPlanner::instance().runWithPlannerLock(work);
}

void setFftPlannerHook(FftPlannerHook hook)
{
    host::FftPlanner::instance().setHook(std::move(hook));
}

} // namespace zv::gpu
