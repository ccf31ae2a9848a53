/*
 * Drives PhaseCoordinator with scripted phases and compares the exact sequence of its reports. A
 * test fills a Script, coordinatorFor hands it to a ScriptedList, and extract makes the list
 * create phases that note their names in m_ran. The reports come back through DataOpsEvents to a
 * Recorder, which also stands in for the folder opener, so signals and folder openings share one
 * ordered list. The done signal closes runs that succeed, fail or are cancelled, and the tests
 * wait for it before they look at the results.
 */
#include "data_ops/DataOpsEvents.h"
#include "data_ops/GenericPhase.h"
#include "data_ops/GenericPhaseList.h"
#include "data_ops/PhaseCoordinator.h"

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv::data_ops {
namespace {

using namespace std::chrono_literals;

// An upper limit for waiting on another thread, generous so that a slow machine does not fail the
// tests.
constexpr int WAIT_MS = 30000;

/// A phase whose work is a function of the test; it records that it ran.
class ScriptedPhase : public GenericPhase
{
public:
    // Only a reference to ran is kept, so the vector must outlive the phase.
    ScriptedPhase(std::string name, std::function<void(ScriptedPhase&)> work, std::vector<std::string>& ran)
        : m_name(std::move(name)), m_work(std::move(work)), m_ran(ran)
    {
    }

    std::string name() override { return m_name; }
    std::vector<boost::filesystem::path> outputFolders() const override { return {}; }
    // Makes the protected isCancelled reachable for the scripted work, which is a plain function
    // outside the class.
    bool cancelled() const { return isCancelled(); }
    // The second argument is a fixed filler; Recorder ignores it and notes the percentage alone.
    void report(int percent) { emit progress(percent, 1.5); }

protected:
    void procedureImpl() override
    {
        // The name is noted before the work starts, so a phase that throws still counts as having
        // run.
        m_ran.push_back(m_name);
        // A script may pass nullptr as the work; calling an empty std::function would throw
        // bad_function_call.
        if (m_work)
            m_work(*this);
    }

private:
    std::string m_name;
    std::function<void(ScriptedPhase&)> m_work;
    // Written while a phase runs. The tests read it only after the done signal or after the
    // coordinator has been destroyed, so no lock is needed.
    std::vector<std::string>& m_ran;
};

/// A list of scripted phases; setup's answer and the folders to clear are the test's.
class ScriptedList : public GenericPhaseList
{
public:
    struct Script
    {
        bool setupResult = true;
        // Name and work of each phase, in the order in which they are to run.
        std::vector<std::pair<std::string, std::function<void(ScriptedPhase&)>>> phases;
        // Plain folder names; foldersToClear joins them to the output folder.
        std::vector<std::string> clearedNames;
    };

    ScriptedList(Script script, std::vector<std::string>& ran) : m_script(std::move(script)), m_ran(ran) {}

    bool setup() override { return m_script.setupResult; }
    // The script is copied from, not moved out of, so it stays intact after the call.
    std::vector<std::unique_ptr<GenericPhase>> createPhases(const boost::filesystem::path&) override
    {
        std::vector<std::unique_ptr<GenericPhase>> phases;
        for (const auto& [name, work] : m_script.phases)
            phases.push_back(std::make_unique<ScriptedPhase>(name, work, m_ran));
        return phases;
    }
    std::vector<boost::filesystem::path> foldersToClear(const boost::filesystem::path& outputFolder) override
    {
        std::vector<boost::filesystem::path> folders;
        for (const std::string& name : m_script.clearedNames)
            folders.push_back(outputFolder / name);
        return folders;
    }

private:
    Script m_script;
    std::vector<std::string>& m_ran;
};

/// What a run reported, in order, as the main thread received it.
struct Recorder
{
    // One list for all kinds of report, because the tests check their order relative to each other
    // and not just their presence.
    std::vector<std::string> events;
    std::vector<boost::filesystem::path> opened;
    bool done = false;

    // Passing source as the context object makes Qt run the lambdas in the thread that source
    // belongs to, queued if the signal is emitted elsewhere, and ends the connections when source
    // is destroyed. The lambdas hold the address of this recorder, so it must stay in place for as
    // long as source can emit.
    void connectTo(DataOpsEvents& source)
    {
        QObject::connect(&source, &DataOpsEvents::phaseStarted, &source, [this](int index, int count) {
            events.push_back("started " + std::to_string(index) + "/" + std::to_string(count));
        });
        QObject::connect(&source, &DataOpsEvents::phaseProgress, &source,
                         [this](int percent, double) { events.push_back("progress " + std::to_string(percent)); });
        QObject::connect(&source, &DataOpsEvents::extractError, &source,
                         [this](const QString& message) { events.push_back("error " + message.toStdString()); });
        QObject::connect(&source, &DataOpsEvents::extractDone, &source, [this] {
            events.push_back("done");
            // Set after the event is added, so whoever sees done also finds the complete list.
            done = true;
        });
    }

    FolderOpener opener()
    {
        // Holds this recorder's address, like the connections above.
        return [this](const boost::filesystem::path& folder) {
            opened.push_back(folder);
            events.push_back("opened");
        };
    }
};

class PhaseCoordinatorTest : public ::testing::Test
{
protected:
    std::unique_ptr<PhaseCoordinator> coordinatorFor(ScriptedList::Script script)
    {
        auto coordinator = std::make_unique<PhaseCoordinator>(std::make_unique<ScriptedList>(std::move(script), m_ran),
                                                              m_input, m_recorder.opener());
        // Connected before the coordinator is returned, since extract can report an error before
        // it returns.
        m_recorder.connectTo(coordinator->events());
        return coordinator;
    }

    void runToEnd(PhaseCoordinator& coordinator)
    {
        coordinator.extract();
        ASSERT_TRUE(zv::test::waitUntil([this] { return m_recorder.done; }, std::chrono::milliseconds(WAIT_MS)));
    }

    // Must stand before m_input and m_output, whose initialisers read it; members are initialised
    // in the order of their declaration.
    zv::test::TemporaryDir m_folder;
    boost::filesystem::path m_input = boost::filesystem::path(m_folder.path().string()) / "plate1.xvol";
    boost::filesystem::path m_output = boost::filesystem::path(m_folder.path().string()) / "plate1_extracted_data";
    // This vector and the recorder are fixture members, while the coordinators are locals of the
    // test bodies. The coordinators are therefore destroyed first, and what they refer to is still
    // alive.
    std::vector<std::string> m_ran;
    Recorder m_recorder;
};

TEST_F(PhaseCoordinatorTest, PhasesRunInOrderNumberedAndTheFolderIsOpenedBeforeTheEnd)
{
    ScriptedList::Script script;
    for (const char* name : {"a", "b", "c"})
        script.phases.push_back({name, [](ScriptedPhase& phase) { phase.report(50); }});
    auto coordinator = coordinatorFor(script);
    // The count is 0 until extract has run, and 3 afterwards.
    EXPECT_EQ(coordinator->phaseCount(), 0u);
    runToEnd(*coordinator);
    EXPECT_EQ(coordinator->phaseCount(), 3u);
    EXPECT_EQ(m_ran, (std::vector<std::string>{"a", "b", "c"}));
    // Phase numbers start at 1, and the progress of one phase arrives before the next one is
    // announced. The folder is opened once, after the last phase and before done.
    EXPECT_EQ(m_recorder.events, (std::vector<std::string>{"started 1/3", "progress 50", "started 2/3", "progress 50",
                                                           "started 3/3", "progress 50", "opened", "done"}));
    ASSERT_EQ(m_recorder.opened.size(), 1u);
    EXPECT_EQ(m_recorder.opened[0], m_output);
}

TEST_F(PhaseCoordinatorTest, AnEmptyRunLogsItsStartAndEndAndOpensTheFolder)
{
    zv::test::LogCapture log;
    // The default script has a setup that succeeds and no phases, so this is a successful run and
    // not a failed preparation.
    auto coordinator = coordinatorFor({});
    runToEnd(*coordinator);
    EXPECT_EQ(m_recorder.events, (std::vector<std::string>{"opened", "done"}));
    EXPECT_TRUE(log.contains("Starting extraction"));
    EXPECT_TRUE(log.contains("Ending extraction"));
}

TEST_F(PhaseCoordinatorTest, AThrowingPhaseEndsTheRunWithItsTextBeforeDoneAndTheFolderIsStillOpened)
{
    ScriptedList::Script script;
    script.phases.push_back({"first", nullptr});
    // The exception must not leave the thread it is thrown in; its text is expected both as an
    // error report and in the log.
    script.phases.push_back({"broken", [](ScriptedPhase&) { throw std::runtime_error("disk on fire"); }});
    script.phases.push_back({"skipped", nullptr});
    zv::test::LogCapture log;
    auto coordinator = coordinatorFor(script);
    runToEnd(*coordinator);
    EXPECT_EQ(m_ran, (std::vector<std::string>{"first", "broken"}));
    // The total stays at 3 although the third phase never starts, and a failed phase, unlike a
    // cancel, still leads to the folder being opened.
    EXPECT_EQ(m_recorder.events,
              (std::vector<std::string>{"started 1/3", "started 2/3", "error disk on fire", "opened", "done"}));
    EXPECT_TRUE(log.contains("Error during extraction: disk on fire", spdlog::level::err));
}

TEST_F(PhaseCoordinatorTest, ACancelBeforeExtractRunsNothingAndOpensNothing)
{
    ScriptedList::Script script;
    script.phases.push_back({"a", nullptr});
    zv::test::LogCapture log;
    auto coordinator = coordinatorFor(script);
    // The cancel has to be remembered until extract is called. Done is still reported; without it
    // runToEnd would run into its time limit.
    coordinator->cancel();
    runToEnd(*coordinator);
    EXPECT_TRUE(m_ran.empty());
    EXPECT_EQ(m_recorder.events, (std::vector<std::string>{"done"}));
    EXPECT_TRUE(log.contains("extraction cancelled.", spdlog::level::info));
}

TEST_F(PhaseCoordinatorTest, ACancelDuringAPhaseStopsItAndNoFurtherPhaseStarts)
{
    // Atomic because the phase sets it while the test thread polls it.
    std::atomic<bool> running{false};
    ScriptedList::Script script;
    script.phases.push_back({"long", [&running](ScriptedPhase& phase) {
                                 running = true;
                                 // Waits on the future's state, as a phase does between its units of work.
                                 while (!phase.cancelled())
                                     std::this_thread::yield();
                             }});
    script.phases.push_back({"never", nullptr});
    auto coordinator = coordinatorFor(script);
    coordinator->extract();
    // Cancelling before the phase has begun could keep it from running at all, and m_ran would
    // then lack "long".
    ASSERT_TRUE(zv::test::waitUntil([&running] { return running.load(); }, std::chrono::milliseconds(WAIT_MS)));
    coordinator->cancel();
    ASSERT_TRUE(zv::test::waitUntil([this] { return m_recorder.done; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(m_ran, (std::vector<std::string>{"long"}));
    EXPECT_TRUE(m_recorder.opened.empty());
}

TEST_F(PhaseCoordinatorTest, FailedPreparationsReportTheirTextsAndOpenNothing)
{
    struct Case
    {
        const char* name;
        bool setupResult;
        bool fileAtOutput;
        std::string message;
    };
    const std::vector<Case> cases{
        {"setup", false, false, "Failed to export the results. Please contact Quorbel"},
        {"file at output", true, true,
         "Failed to lock directory, some other application might be using it: "
             + (boost::filesystem::path(m_folder.path().string()) / "plate1_extracted_data").string()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place clears the previous case while keeping the recorder's address, which
        // opener and the connections capture.
        m_recorder = Recorder();
        m_ran.clear();
        // A regular file takes the name of the output folder, so the folder cannot be created. The
        // case stands last because the file remains in the temporary folder.
        if (c.fileAtOutput)
            m_folder.writeFile("plate1_extracted_data", "a file");
        ScriptedList::Script script;
        script.setupResult = c.setupResult;
        script.phases.push_back({"a", nullptr});
        zv::test::LogCapture log;
        auto coordinator = coordinatorFor(script);
        coordinator->extract();
        // Emitted on this thread inside extract.
        ASSERT_FALSE(m_recorder.events.empty());
        // Checked before any waiting: the error must already be there when extract returns,
        // without the event loop having to deliver it.
        EXPECT_EQ(m_recorder.events.front(), "error " + c.message);
        ASSERT_TRUE(zv::test::waitUntil([this] { return m_recorder.done; }, std::chrono::milliseconds(WAIT_MS)));
        // The whole list is compared, so a second error, a started phase or an opened folder would
        // fail the case.
        EXPECT_EQ(m_recorder.events, (std::vector<std::string>{"error " + c.message, "done"}));
        // No phases are counted after a failed preparation, although the script holds one.
        EXPECT_EQ(coordinator->phaseCount(), 0u);
        EXPECT_TRUE(m_ran.empty());
        if (c.fileAtOutput) {
            EXPECT_TRUE(log.contains("Extract aborted. Could not create output dir: ", spdlog::level::warn));
        }
    }
}

TEST_F(PhaseCoordinatorTest, ASecondExportClearsOnlyThePhaseFolders)
{
    m_folder.writeFile("plate1_extracted_data/MIPs/old.tiff", "old");
    m_folder.writeFile("plate1_extracted_data/notes.txt", "mine");
    ScriptedList::Script script;
    // Fluo does not exist on disk, so clearing must also cope with a folder that is absent. With
    // no phases in the script nothing recreates MIPs, and its absence afterwards shows that it was
    // removed.
    script.clearedNames = {"MIPs", "Fluo"};
    auto coordinator = coordinatorFor(script);
    runToEnd(*coordinator);
    EXPECT_FALSE(boost::filesystem::exists(m_output / "MIPs"));
    EXPECT_TRUE(boost::filesystem::exists(m_output / "notes.txt"));
}

TEST(PhaseCoordinatorFolder, TheOutputFolderIsTheInputStemWithASuffix)
{
    // Only the last extension is dropped, so a.b.xvol becomes a.b. A name without an extension is
    // kept whole, and so is "..", whose dots do not count as an extension; its result is an
    // ordinary name inside /exp and not a step up to the parent.
    const std::vector<std::pair<std::string, std::string>> cases{{"/exp/plate1.xvol", "/exp/plate1_extracted_data"},
                                                                 {"/exp/a.b.xvol", "/exp/a.b_extracted_data"},
                                                                 {"/exp/plain", "/exp/plain_extracted_data"},
                                                                 {"/exp/..", "/exp/.._extracted_data"}};
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(PhaseCoordinator::outputFolderFor(input).string(), output);
    }
}

// The destructor cancels and waits for the running phase to notice, never destroying a running
// thread; under ThreadSanitizer this shows the hand-over is clean.
TEST_F(PhaseCoordinatorTest, DestructionMidPhaseCancelsAndWaitsForTheWorker)
{
    std::atomic<bool> running{false};
    // Set as the last act of the phase, so it is true only if the phase ran through to its end.
    std::atomic<bool> sawCancel{false};
    ScriptedList::Script script;
    script.phases.push_back({"slow", [&](ScriptedPhase& phase) {
                                 running = true;
                                 const auto start = std::chrono::steady_clock::now();
                                 // Longer than the destructor's first wait, so the second one is taken.
                                 while (!phase.cancelled() || std::chrono::steady_clock::now() - start < 300ms)
                                     std::this_thread::yield();
                                 sawCancel = true;
                             }});
    script.phases.push_back({"never", nullptr});
    zv::test::LogCapture log;
    auto coordinator = coordinatorFor(script);
    coordinator->extract();
    ASSERT_TRUE(zv::test::waitUntil([&running] { return running.load(); }, std::chrono::milliseconds(WAIT_MS)));
    // The destructor may return only once the phase has finished, because the phase still uses the
    // two flags on this stack frame. Reading sawCancel straight afterwards, with no further
    // waiting, proves that it did.
    coordinator.reset();
    EXPECT_TRUE(sawCancel);
    // Cancelling on destruction must also keep the second phase from starting.
    EXPECT_EQ(m_ran, (std::vector<std::string>{"slow"}));
    // Queued reports of the destroyed coordinator are dropped, never delivered.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_recorder.opened.empty());
}

} // namespace
} // namespace zv::data_ops
