/*
 * Drives the public diagnostics classes and checks what a recording leaves in its file, read back
 * through DiagnosticsFile and in part through the sqlite3 shell. Most tests record in an inner
 * block, so that the contexts and the recording have ended before the rows are read. The context
 * counter and the global context are shared by the whole process, so expected ids are computed
 * from the counter's present state, and the fixture checks that no global context passes from one
 * test to the next.
 */
#include "DiagnosticsFile.h"

#include <diagnostics/Diagnose.h>

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <latch>
#include <map>
#include <numeric>
#include <thread>

namespace zv::diagnostics {
namespace {

namespace fs = boost::filesystem;
using test::ContextRow;
using test::DiagnosticsFile;

class DiagnoseTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a leftover recording cannot
    // distort its results.
    void SetUp() override { ASSERT_FALSE(globalContext()) << "a recording of an earlier test is still alive"; }
    void TearDown() override { EXPECT_FALSE(globalContext()) << "the test left a recording alive"; }

    fs::path file(const std::string& name) const { return fs::path((m_folder / name).string()); }

    zv::test::TemporaryDir m_folder;
};

// The main thread builds a small tree, then eight workers add contexts and events at the same
// time. The rows are checked twice, through the reader and through the shell.
TEST_F(DiagnoseTest, ScriptedTreeFromEightThreadsIsRecordedRowByRow)
{
    constexpr int workers = 8;
    constexpr int eventsPerWorker = 64;
    const fs::path path = file("run.diag");
    const std::int64_t mainThread = ::gettid();
    // Subcontexts take consecutive ids. With first = 1, Acquisition gets 1, Cycle 2, Calibration 3
    // and Step 4; this is why Calibration is addressed as cycleId + 1 below. The 16 worker
    // contexts share the ids after that in an order that varies from run to run.
    const std::int64_t first = Context::sIndex.load() + 1;

    std::vector<std::int64_t> workerThreads(workers);
    std::vector<std::int64_t> workerIds(workers);
    std::vector<std::int64_t> partIds(workers);
    std::int64_t cycleId = 0;
    std::int64_t stepId = 0;
    {
        Diagnostics diagnostics(path);
        auto root = globalContext();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->id(), 0);
        EXPECT_EQ(root->name(), "Global");
        EXPECT_EQ(root->value(), 0);
        EXPECT_FALSE(root->parent());

        auto acquisition = root->createSubcontext("Acquisition", 3);
        EXPECT_EQ(acquisition->id(), first);
        auto cycle = acquisition->createSubcontext("Cycle");
        cycleId = cycle->id();
        // With true the value is only kept and reaches the file when the context ends, so the row
        // must show the later 2.
        cycle->setValue(1, true);
        cycle->setValue(2, true);
        cycle->addDiagnostic("/home/build/src/acquisition/Cycle.cpp", 42, "frames", "17");
        auto calibration = root->createSubcontext("Calibration");
        calibration->addDiagnostic(R"(C:\build\src\calibration\Calibrate.cpp)", 7, "offset", "-0.5");
        auto step = calibration->createSubcontext("Step", 10);
        stepId = step->id();
        step->setValue(11, true);
        step->setValue(12, false);
        step.reset();
        calibration.reset();

        // Holds every worker until all eight have arrived. They are then alive at the same moment,
        // so their thread ids are distinct, which the grouping by thread below relies on; it also
        // makes their posts compete.
        std::latch start(workers);
        std::vector<std::jthread> threads;
        for (int t = 0; t < workers; ++t) {
            threads.emplace_back([&, t] {
                workerThreads[t] = ::gettid();
                start.arrive_and_wait();
                auto worker = acquisition->createSubcontext("Worker", t);
                workerIds[t] = worker->id();
                auto part = worker->createSubcontext("Part");
                partIds[t] = part->id();
                for (int i = 0; i < eventsPerWorker; ++i) {
                    // Odd i use a Windows path and even i a POSIX path; both must be stored as
                    // Worker.cpp.
                    const std::string source = i % 2 ? R"(D:\work\src\Worker.cpp)" : "/work/src/Worker.cpp";
                    (i % 3 ? worker : part)->addDiagnostic(source, i, "index", std::to_string(i));
                    // Only the last of these deferred values, 63, is expected in the row.
                    worker->setValue(i, true);
                }
            });
        }
        // Destroying a jthread joins it. This must come before acquisition is reset, because the
        // workers use it by reference.
        threads.clear();
        cycle.reset();
        acquisition.reset();
    }

    DiagnosticsFile read(path);
    const auto contexts = read.contexts();
    // Five contexts from the main thread and two from each worker: 5 + 2 * 8 = 21.
    ASSERT_EQ(contexts.size(), 5u + 2 * workers);
    // A failing ASSERT leaves only this lambda, so the other contexts are still checked.
    const auto expectContext = [&](std::int64_t id, const std::string& name, std::int64_t parent,
                                   std::optional<std::int64_t> value, std::int64_t thread) {
        SCOPED_TRACE(name + " " + std::to_string(id));
        // Guards the at() below, which would throw for a missing row.
        ASSERT_EQ(contexts.count(id), 1u);
        const ContextRow& row = contexts.at(id);
        EXPECT_EQ(row.name, name);
        EXPECT_EQ(row.parent, parent);
        EXPECT_EQ(row.value, value);
        EXPECT_EQ(row.thread, thread);
        ASSERT_TRUE(row.stop) << "every context ended before the recording";
        EXPECT_LE(row.start, *row.stop);
        // The root is recorded as its own parent, so there is nothing to compare it with. For the
        // others the lifetime must lie within the parent's; a parent without a stop counts as -1
        // and fails the check.
        if (id != 0) {
            const ContextRow& up = contexts.at(parent);
            EXPECT_LE(up.start, row.start);
            EXPECT_LE(*row.stop, up.stop.value_or(-1));
        }
    };
    expectContext(0, "Global", 0, 0, mainThread);
    expectContext(first, "Acquisition", 0, 3, mainThread);
    expectContext(cycleId, "Cycle", first, 2, mainThread);
    expectContext(cycleId + 1, "Calibration", 0, std::nullopt, mainThread);
    expectContext(stepId, "Step", cycleId + 1, 12, mainThread);
    for (int t = 0; t < workers; ++t) {
        expectContext(workerIds[t], "Worker", first, eventsPerWorker - 1, workerThreads[t]);
        expectContext(partIds[t], "Part", workerIds[t], std::nullopt, workerThreads[t]);
    }

    const auto events = read.events();
    // Two events from the main thread and 8 * 64 from the workers, 514 in all.
    ASSERT_EQ(events.size(), 2u + workers * eventsPerWorker);
    // The main thread posted these two before any worker existed, so they come first.
    EXPECT_EQ(events[0].contextId, cycleId);
    EXPECT_EQ(events[0].file, "Cycle.cpp");
    EXPECT_EQ(events[0].line, 42);
    EXPECT_EQ(events[0].variable, "frames");
    EXPECT_EQ(events[0].message, "17");
    EXPECT_EQ(events[0].thread, mainThread);
    EXPECT_EQ(events[1].contextId, cycleId + 1);
    EXPECT_EQ(events[1].file, "Calibrate.cpp");
    EXPECT_EQ(events[1].message, "-0.5");
    std::map<std::int64_t, std::vector<int>> linesByThread;
    std::map<std::int64_t, std::int64_t> lastTime;
    for (std::size_t e = 2; e < events.size(); ++e) {
        const auto& event = events[e];
        SCOPED_TRACE(e);
        // An unknown thread makes find return end(), which gives index 8 and fails the ASSERT
        // before the arrays are indexed.
        const auto t = std::find(workerThreads.begin(), workerThreads.end(), event.thread) - workerThreads.begin();
        ASSERT_LT(t, workers);
        const int i = static_cast<int>(event.line);
        // Multiples of 3 were posted on Part, the rest on Worker.
        EXPECT_EQ(event.contextId, i % 3 ? workerIds[t] : partIds[t]);
        EXPECT_EQ(event.file, "Worker.cpp");
        EXPECT_EQ(event.variable, "index");
        EXPECT_EQ(event.message, std::to_string(i));
        // Times may only be compared within a thread, since items of different threads can be
        // queued out of time order. A thread's first event is compared with the 0 that the map
        // creates.
        EXPECT_LE(lastTime[event.thread], event.time);
        lastTime[event.thread] = event.time;
        linesByThread[event.thread].push_back(i);
    }
    std::vector<int> inOrder(eventsPerWorker);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    ASSERT_EQ(linesByThread.size(), static_cast<std::size_t>(workers));
    for (const auto& [thread, lines] : linesByThread)
        EXPECT_EQ(lines, inOrder) << "thread " << thread;

    // The same file through the sqlite3 shell.
    EXPECT_EQ(test::runSqliteShell(path, "PRAGMA integrity_check;"), "ok\n");
    // With first = 1 the rows after Global read 1|Acquisition|0|3, 2|Cycle|1|2,
    // 3|Calibration|0|NULL and 4|Step|3|12.
    std::string expectedTree = fmt::format("0|Global|0|0\n{}|Acquisition|0|3\n{}|Cycle|{}|2\n{}|Calibration|0|NULL\n"
                                           "{}|Step|{}|12\n",
                                           first, cycleId, first, cycleId + 1, stepId, cycleId + 1);
    // Which worker got which id is not known in advance. The map sorts the rows by id, as the
    // query does, and all of these ids are higher than the five above.
    std::map<std::int64_t, std::string> workerRows;
    for (int t = 0; t < workers; ++t) {
        workerRows[workerIds[t]] = fmt::format("{}|Worker|{}|{}\n", workerIds[t], first, eventsPerWorker - 1);
        workerRows[partIds[t]] = fmt::format("{}|Part|{}|NULL\n", partIds[t], workerIds[t]);
    }
    for (const auto& [id, row] : workerRows)
        expectedTree += row;
    EXPECT_EQ(test::runSqliteShell(path, "SELECT id, name, parent, ifnull(value, 'NULL') FROM context ORDER BY id;"),
              expectedTree);
    // Expects 512|8 from the first query and 0 from the second, as no context was left open.
    EXPECT_EQ(test::runSqliteShell(path, "SELECT count(*), count(DISTINCT thread) FROM event WHERE file = 'Worker.cpp';"
                                         "SELECT count(*) FROM context WHERE stop IS NULL;"),
              fmt::format("{}|{}\n0\n", workers * eventsPerWorker, workers));
}

// globalContext() acts like a weak reference: it gives the root as long as somebody holds it, even
// after the Diagnostics object is gone, and null afterwards.
TEST_F(DiagnoseTest, GlobalContextExistsOnlyWhileItsRootLives)
{
    EXPECT_FALSE(globalContext());
    std::shared_ptr<Context> held;
    {
        Diagnostics diagnostics(file("run.diag"));
        held = globalContext();
        ASSERT_TRUE(held);
        EXPECT_EQ(globalContext(), held);
    }
    EXPECT_EQ(globalContext(), held) << "the root lives on with its holder";
    held.reset();
    EXPECT_FALSE(globalContext());
}

// Ids are counted per process: the first subcontext of a fresh process has id 1.
TEST(DiagnoseFreshProcess, SubcontextIdsCountFromOneInEachProcess)
{
    // The checks run only where inFreshProcess() is true, because other tests in the same process
    // would already have moved the counter.
    if (!zv::test::inFreshProcess())
        return;
    ASSERT_EQ(Context::sIndex.load(), 0);
    zv::test::TemporaryDir folder;
    Diagnostics diagnostics(fs::path((folder / "run.diag").string()));
    auto first = globalContext()->createSubcontext("First");
    auto second = first->createSubcontext("Second");
    EXPECT_EQ(first->id(), 1);
    EXPECT_EQ(second->id(), 2);
    EXPECT_EQ(first->parent()->id(), 0);
}

// The counter goes on from one recording to the next: A, B and C get before + 1, + 2 and + 3. The
// second root takes the fixed globalID and uses up no number.
TEST_F(DiagnoseTest, IdsAreTakenInCreationOrderAcrossRecordings)
{
    const std::int64_t before = Context::sIndex.load();
    {
        Diagnostics diagnostics(file("one.diag"));
        auto a = globalContext()->createSubcontext("A");
        auto b = a->createSubcontext("B", 4);
        EXPECT_EQ(a->id(), before + 1);
        EXPECT_EQ(b->id(), before + 2);
    }
    Diagnostics diagnostics(file("two.diag"));
    EXPECT_EQ(globalContext()->id(), Context::globalID);
    EXPECT_EQ(globalContext()->createSubcontext("C")->id(), before + 3);
}

// A copy on the stack has no shared owner, so it cannot hand itself to a child as parent, and
// creating one throws std::bad_weak_ptr.
TEST_F(DiagnoseTest, ContextNotOwnedThroughASharedPointerCannotHaveSubcontexts)
{
    const fs::path path = file("run.diag");
    std::int64_t next = 0;
    {
        Diagnostics diagnostics(path);
        auto original = globalContext()->createSubcontext("Original");
        {
            Context copy(*original);
            EXPECT_EQ(copy.id(), original->id());
            EXPECT_EQ(copy.name(), "Original");
            EXPECT_THROW(copy.createSubcontext("Lost"), std::bad_weak_ptr);
        }
        // The id taken by the failed call belongs to no context.
        next = globalContext()->createSubcontext("Next")->id();
        // If Original has id 5, the failed call used up 6 and Next gets 7.
        EXPECT_EQ(next, original->id() + 2);
    }
    const auto contexts = DiagnosticsFile(path).contexts();
    // Global, Original and Next; the id next - 1 taken by the failed call must have no row.
    EXPECT_EQ(contexts.size(), 3u) << "the copy posted no start";
    EXPECT_EQ(contexts.count(next - 1), 0u);
}

TEST_F(DiagnoseTest, ValuesDeferredOrAtOnce)
{
    const fs::path path = file("run.diag");
    std::int64_t none = 0, deferred = 0, overridden = 0, immediate = 0;
    {
        Diagnostics diagnostics(path);
        auto root = globalContext();
        auto withoutValue = root->createSubcontext("None");
        none = withoutValue->id();
        // A context without a value reports the smallest 64-bit integer in memory, while its row
        // holds NULL.
        EXPECT_EQ(withoutValue->value(), std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(withoutValue->value(), Context::noValue);

        auto counter = root->createSubcontext("Deferred", 0);
        deferred = counter->id();
        // Reading back a deferred value works at once: five increments from 0 give 5, and the end
        // of the context writes it.
        for (int image = 0; image < 5; ++image)
            counter->setValue(counter->value() + 1, true);
        EXPECT_EQ(counter->value(), 5);

        auto replaced = root->createSubcontext("Overridden");
        overridden = replaced->id();
        // The immediate 8 replaces the deferred 7, and the end of the context must not bring the 7
        // back.
        replaced->setValue(7, true);
        replaced->setValue(8, false);

        auto atOnce = root->createSubcontext("Immediate", 1);
        immediate = atOnce->id();
        atOnce->setValue(2, false);
        withoutValue.reset();
        counter.reset();
        replaced.reset();
        // Still alive when the recording stops: only what was written at once is in the file.
        atOnce->setValue(3, true);
        // Leaving the block would destroy atOnce before diagnostics and so record its end. The
        // assignment ends the first recording while atOnce is still alive, so its row must keep
        // the value 2 and have no stop.
        diagnostics = Diagnostics(file("other.diag"));
    }
    const auto contexts = DiagnosticsFile(path).contexts();
    EXPECT_EQ(contexts.at(none).value, std::nullopt);
    EXPECT_EQ(contexts.at(deferred).value, 5);
    EXPECT_EQ(contexts.at(overridden).value, 8);
    EXPECT_EQ(contexts.at(immediate).value, 2);
    EXPECT_EQ(contexts.at(immediate).stop, std::nullopt);
}

// Covers an empty cursor, then moves down and up a tree, with the ancestor searches tried at its
// deepest point.
TEST_F(DiagnoseTest, ActiveContextFollowsTheScope)
{
    const fs::path path = file("run.diag");
    // Declared outside the recording's block, so it has to be emptied by pop() before the block
    // ends; otherwise it would keep contexts and the root alive.
    ActiveContext cursor;
    cursor.makeActiveSubcontext("Ignored");
    cursor.makeActiveSubcontext("Ignored", 1);
    cursor.pop();
    cursor.replaceActiveSubcontext("Ignored");
    EXPECT_FALSE(cursor.active());
    EXPECT_FALSE(cursor.findAncestorByName("Global"));

    // The keys are labels of this test: both wells are named Well in the recording, and Inner is
    // the second Acquisition.
    std::map<std::string, std::int64_t> ids;
    {
        Diagnostics diagnostics(path);
        cursor.setActive(globalContext());
        cursor.makeActiveSubcontext("Acquisition", 1);
        ids["Acquisition"] = cursor.active()->id();
        cursor.makeActiveSubcontext("Well");
        ids["Well A1"] = cursor.active()->id();
        // The new Well takes the place of the old one under Acquisition instead of becoming its
        // child. The chain then grows to Global, Acquisition, Well with value 2, Acquisition.
        cursor.replaceActiveSubcontext("Well", 2);
        ids["Well A2"] = cursor.active()->id();
        cursor.makeActiveSubcontext("Acquisition");
        ids["Inner"] = cursor.active()->id();

        ActiveContext copy = cursor;
        EXPECT_EQ(copy.active(), cursor.active());

        // The active context itself is never tested, even when it matches.
        EXPECT_EQ(cursor.findAncestorByName("Acquisition")->id(), ids["Acquisition"]);
        EXPECT_EQ(cursor.findAncestorByName("Well")->id(), ids["Well A2"]);
        EXPECT_EQ(cursor.findAncestorByName("Global")->id(), 0);
        EXPECT_FALSE(cursor.findAncestorByName("acquisition"));
        EXPECT_FALSE(cursor.findAncestorByName("Acq"));
        // Eleven letters and a zero byte make 12 characters, so the comparison must use the whole
        // length and not stop at the zero.
        EXPECT_FALSE(cursor.findAncestorByName(std::string("Acquisition\0", 12)));
        EXPECT_EQ(cursor.findAncestor([](const Context& c) { return c.value() == 2; })->id(), ids["Well A2"]);
        EXPECT_FALSE(cursor.findAncestor([](const Context& c) { return c.name() == "Nowhere"; }));

        // Moves only the copy, up to the outer Acquisition. That cursor still needs three pops to
        // reach the root shows that the two are independent.
        copy.pop();
        copy.pop();
        cursor.pop();
        cursor.pop();
        cursor.pop();
        EXPECT_EQ(cursor.active()->id(), 0);
        // The root has no parent, so this pop empties the cursor, and the next one must do
        // nothing.
        cursor.pop();
        EXPECT_FALSE(cursor.active());
        cursor.pop();
        EXPECT_FALSE(cursor.active());
    }

    const auto contexts = DiagnosticsFile(path).contexts();
    // Global, the two Acquisitions and the two Wells; the calls on the empty cursor at the top
    // left no row.
    ASSERT_EQ(contexts.size(), 5u) << "an empty cursor posts nothing";
    const auto& acquisition = contexts.at(ids["Acquisition"]);
    const auto& a1 = contexts.at(ids["Well A1"]);
    const auto& a2 = contexts.at(ids["Well A2"]);
    const auto& inner = contexts.at(ids["Inner"]);
    EXPECT_EQ(acquisition.parent, 0);
    EXPECT_EQ(acquisition.value, 1);
    EXPECT_EQ(a1.parent, ids["Acquisition"]);
    EXPECT_EQ(a1.value, std::nullopt);
    EXPECT_EQ(a2.parent, ids["Acquisition"]);
    EXPECT_EQ(a2.value, 2);
    EXPECT_EQ(inner.parent, ids["Well A2"]);
    ASSERT_TRUE(a1.stop);
    // Replacing must end the old context before it starts the new one, so the two lifetimes do not
    // overlap.
    EXPECT_LE(*a1.stop, a2.start) << "the replaced scope ended first";
    for (const auto& [id, row] : contexts)
        EXPECT_TRUE(row.stop) << row.name;
}

} // namespace
} // namespace zv::diagnostics
