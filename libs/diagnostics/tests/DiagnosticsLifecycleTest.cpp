/*
 * Checks what starting, refusing, replacing, moving and destroying a recording does to the global
 * context and to the files on disk. The tests start a Diagnostics on a path in a temporary folder,
 * post through the global context or its children, end the recording and read the result with
 * DiagnosticsFile. The global context is state shared between tests, so the fixture requires that
 * none exists before and after each. The order in which contexts and recordings are released
 * decides which stop times reach the file, so it matters in nearly every step.
 */
#include "DiagnosticsFile.h"

#include <diagnostics/Diagnose.h>

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace zv::diagnostics {
namespace {

namespace fs = boost::filesystem;
using test::DiagnosticsFile;

const std::string ALREADY_STARTED = "Diagnostics already started - can happen for test units, otherwise may be a bug!";

// SetUp's fatal assertion keeps the test body from running on top of a leftover recording.
// TearDown runs after the body has returned, when its local contexts and recordings are already
// gone, so whatever is still global has leaked.
class DiagnosticsLifecycle : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(globalContext()) << "a recording of an earlier test is still alive"; }
    void TearDown() override { EXPECT_FALSE(globalContext()) << "the test left a recording alive"; }

    // Only builds the path, going through a string to get from the standard path type to the boost
    // one; no file is created.
    fs::path file(const std::string& name) const { return fs::path((m_folder / name).string()); }
    std::size_t filesInFolder() const
    {
        // Counts every entry of the folder, so a leftover side file would show up too. The empty
        // braces stand for the end iterator.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_folder.path()), {}));
    }

    zv::test::TemporaryDir m_folder;
};

// The first case is refused for its path alone. The second has a usable path but an empty
// resources folder, so the failure comes from the database when it looks for its schema.
TEST_F(DiagnosticsLifecycle, RefusalsAreLoggedAndLeaveNoRecordingAndNoFile)
{
    struct Case
    {
        std::string name;
        bool emptyPath;
        std::string source;
    };
    zv::test::TemporaryDir emptyResources;
    for (const Case& refusal :
         {Case{"empty path", true, "Diagnose"}, Case{"missing schema", false, "Sqlite3Database"}}) {
        SCOPED_TRACE(refusal.name);
        const auto resources = std::make_shared<fs::path>(emptyResources.path().string());
        if (!refusal.emptyPath)
            tests::pushTestingResourcesPath(resources);
        const fs::path path = refusal.emptyPath ? fs::path() : file("run.diag");
        const std::string expected = refusal.emptyPath ? "Cannot start diagnostics: the file path is empty"
                                                       : "Missing diagnostics schema " + emptyResources.path().string()
                                                             + "/localstorage/create_diagnostics_schema.sql";
        zv::test::LogCapture log;
        try {
            Diagnostics diagnostics(path);
            // FAIL returns from the test at once, so a start that wrongly succeeds also skips the
            // remaining case.
            FAIL() << "no error";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.what(), expected);
        }
        EXPECT_TRUE(test::logged(log, refusal.source, expected, spdlog::level::err)) << expected;
        EXPECT_FALSE(globalContext());
        // Also covers the missing schema, where a valid path was given: the refused start must not
        // leave an empty database behind.
        EXPECT_EQ(filesInFolder(), 0u);
    }
}

TEST_F(DiagnosticsLifecycle, RefusedRecordingLeavesTheRunningOneGlobal)
{
    Diagnostics running(file("run.diag"));
    // Declared after the recording and so released before it; nothing keeps the root alive when
    // TearDown looks.
    const auto root = globalContext();
    {
        zv::test::TemporaryDir emptyResources;
        const auto resources = std::make_shared<fs::path>(emptyResources.path().string());
        tests::pushTestingResourcesPath(resources);
        zv::test::LogCapture log;
        EXPECT_THROW(Diagnostics(file("refused.diag")), RuntimeError);
        // The warning about the running recording appears even though the new one is then refused
        // for its missing schema.
        EXPECT_TRUE(test::logged(log, "Diagnose", ALREADY_STARTED, spdlog::level::warn));
    }
    EXPECT_EQ(globalContext(), root);
    EXPECT_FALSE(fs::exists(file("refused.diag")));
}

TEST_F(DiagnosticsLifecycle, DestroyingWhileContextsAreHeldClosesTheFileAtOnce)
{
    const fs::path path = file("run.diag");
    auto diagnostics = std::make_unique<Diagnostics>(path);
    auto held = globalContext()->createSubcontext("Held", 1);
    held->addDiagnostic("Held.cpp", 1, "when", "before");
    // Ends the recording while held still keeps the context tree alive. The file must be readable
    // right after this line, without waiting for held to go.
    diagnostics.reset();

    // Closed and complete now, although the root lives on with the held context.
    const auto readContexts = [&path] { return DiagnosticsFile(path).contexts(); };
    auto contexts = readContexts();
    ASSERT_EQ(contexts.size(), 2u);
    // Neither the root (id 0) nor the held context had ended when the recording stopped, so both
    // rows exist without a stop time.
    EXPECT_EQ(contexts.at(0).stop, std::nullopt);
    EXPECT_EQ(contexts.at(held->id()).stop, std::nullopt);
    EXPECT_EQ(DiagnosticsFile(path).events().size(), 1u);

    // Posts after the stop are dropped.
    const auto root = std::dynamic_pointer_cast<GlobalContext>(globalContext());
    // Stopping directly is offered by GlobalContext, hence the cast from what globalContext()
    // returns.
    ASSERT_TRUE(root);
    // From here on every kind of post is tried on the stopped recording: an event, a value, the
    // start of a child, and the ends of the child and of held.
    held->addDiagnostic("Held.cpp", 2, "when", "after");
    held->setValue(2, false);
    auto late = held->createSubcontext("Late");
    root->stopRecording(); // already stopped: returns at once
    root->stopRecording();
    late.reset();
    held.reset();
    // The local root pointer is what keeps it global now that the recording and held are gone.
    EXPECT_EQ(globalContext(), root);

    contexts = readContexts();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts.at(0).value, 0);
    for (const auto& [id, row] : contexts) {
        EXPECT_EQ(row.stop, std::nullopt) << row.name;
        if (id != 0) {
            // Held was created with 1, and the 2 set after the stop never reached the file.
            EXPECT_EQ(row.value, 1);
        }
    }
    const auto events = DiagnosticsFile(path).events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "before");
}

// An older recording ends alone: the one that replaced it keeps writing.
TEST_F(DiagnosticsLifecycle, SecondRecordingWarnsReplacesTheFirstAndOutlivesIt)
{
    for (const bool firstStillHeld : {false, true}) {
        SCOPED_TRACE(firstStillHeld ? "a context of the first recording is still held" : "nothing else holds it");
        // Both rounds share one folder, so the flag goes into the name: "firstfalse.diag", then
        // "firsttrue.diag".
        const fs::path firstPath = file(fmt::format("first{}.diag", firstStillHeld));
        const fs::path secondPath = file(fmt::format("second{}.diag", firstStillHeld));

        auto first = std::make_unique<Diagnostics>(firstPath);
        auto held = firstStillHeld ? globalContext()->createSubcontext("HeldFromFirst") : nullptr;
        zv::test::LogCapture log;
        auto second = std::make_unique<Diagnostics>(secondPath);
        EXPECT_TRUE(test::logged(log, "Diagnose", ALREADY_STARTED, spdlog::level::warn));
        const auto secondRoot = globalContext();
        ASSERT_TRUE(secondRoot);
        if (held) {
            EXPECT_NE(held->parent(), secondRoot);
            // A context posts to the recording it was created in, not to the one that is global at
            // the moment.
            held->addDiagnostic("First.cpp", 1, "into", "first");
        }

        // Ending the older recording must not clear the global context, which belongs to the newer
        // one by now.
        first.reset();
        EXPECT_EQ(globalContext(), secondRoot);
        secondRoot->addDiagnostic("Second.cpp", 2, "into", "second");
        auto later = secondRoot->createSubcontext("Later", 9);
        if (held) {
            // Posted after the first recording ended, so it must show up in neither file.
            held->addDiagnostic("First.cpp", 3, "into", "dropped");
            held.reset();
        }
        // Released before the second recording ends; that order gives the row its stop time.
        later.reset();
        second.reset();
        EXPECT_EQ(globalContext(), secondRoot) << "held here";

        DiagnosticsFile firstFile(firstPath);
        // The root's row alone, or the root and HeldFromFirst.
        EXPECT_EQ(firstFile.contexts().size(), firstStillHeld ? 2u : 1u);
        const auto firstEvents = firstFile.events();
        EXPECT_EQ(firstEvents.size(), firstStillHeld ? 1u : 0u);
        for (const auto& event : firstEvents)
            EXPECT_EQ(event.message, "first");

        DiagnosticsFile secondFile(secondPath);
        const auto contexts = secondFile.contexts();
        ASSERT_EQ(contexts.size(), 2u);
        // The map is ordered by id and the root has id 0, so the second entry is the child.
        const auto& laterRow = std::next(contexts.begin())->second;
        EXPECT_EQ(laterRow.name, "Later");
        EXPECT_EQ(laterRow.value, 9);
        EXPECT_TRUE(laterRow.stop) << "the second recording still ran when Later ended";
        const auto events = secondFile.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, "second");
    }
}

TEST_F(DiagnosticsLifecycle, ReusedPathKeepsTheEarlierFile)
{
    const fs::path path = file("Kelvo.diag");
    std::int64_t firstId = 0;
    {
        Diagnostics diagnostics(path);
        // Destroyed before the recording because it was declared after it. Nothing outlives the
        // block, so the root gets a stop time too, unlike in the tests that hold a context.
        auto context = globalContext()->createSubcontext("FirstRun", 1);
        firstId = context->id();
        context->addDiagnostic("Run.cpp", 1, "run", "first");
    }
    std::int64_t secondId = 0;
    {
        Diagnostics diagnostics(path);
        auto context = globalContext()->createSubcontext("SecondRun", 2);
        secondId = context->id();
        context->addDiagnostic("Run.cpp", 2, "run", "second");
    }
    ASSERT_EQ(filesInFolder(), 2u);

    DiagnosticsFile current(path);
    // A single version row and only the second run's contexts show that the file was begun anew,
    // not appended to.
    EXPECT_EQ(current.schemaVersions().size(), 1u);
    const auto contexts = current.contexts();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts.at(0).name, "Global");
    EXPECT_TRUE(contexts.at(0).stop);
    EXPECT_EQ(contexts.at(secondId).name, "SecondRun");
    ASSERT_EQ(current.events().size(), 1u);
    EXPECT_EQ(current.events()[0].message, "second");

    fs::path aside;
    // Exactly two entries were asserted above, so the one not called Kelvo.diag is the earlier
    // file under its new name.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.path())) {
        if (entry.path().filename() != "Kelvo.diag")
            aside = entry.path().string();
    }
    // rfind with position 0 tests only the start of the name; what follows the underscore is left
    // open.
    EXPECT_EQ(aside.filename().string().rfind("Kelvo_", 0), 0u) << aside;
    EXPECT_EQ(aside.extension(), ".diag");
    DiagnosticsFile earlier(aside);
    EXPECT_EQ(earlier.schemaVersions().size(), 1u);
    const auto earlierContexts = earlier.contexts();
    ASSERT_EQ(earlierContexts.size(), 2u);
    EXPECT_EQ(earlierContexts.at(firstId).name, "FirstRun");
    EXPECT_TRUE(earlierContexts.at(0).stop);
    ASSERT_EQ(earlier.events().size(), 1u);
    EXPECT_EQ(earlier.events()[0].message, "first");
}

TEST_F(DiagnosticsLifecycle, MovingTransfersTheRecordingAndAssignmentEndsTheOneHeldBefore)
{
    const fs::path firstPath = file("first.diag");
    Diagnostics diagnostics(firstPath);
    auto held = globalContext()->createSubcontext("Held");
    {
        Diagnostics moved(std::move(diagnostics));
        held->addDiagnostic("Move.cpp", 1, "after", "move");
        // Moved back before the block ends, so the destructor of moved has no recording left to
        // end.
        diagnostics = std::move(moved); // nothing held before: nothing ends
    }
    held->addDiagnostic("Move.cpp", 2, "after", "move back");

    zv::test::LogCapture log;
    // The right side is built first, so the second recording starts while the first still runs,
    // hence the warning. Only then does the assignment end the first.
    diagnostics = Diagnostics(file("second.diag"));
    EXPECT_TRUE(test::logged(log, "Diagnose", ALREADY_STARTED, spdlog::level::warn));
    held->addDiagnostic("Move.cpp", 3, "after", "assignment");
    EXPECT_NE(globalContext(), held->parent());
    held.reset();

    const auto events = DiagnosticsFile(firstPath).events();
    // Three events were posted through held; the third came after the assignment had ended its
    // recording.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "move");
    EXPECT_EQ(events[1].message, "move back");
    // Held still kept the first root alive when its recording ended, so no stop time was written.
    EXPECT_EQ(DiagnosticsFile(firstPath).contexts().at(0).stop, std::nullopt);
}

} // namespace
} // namespace zv::diagnostics
