/*
 * Drives the evaluator through its public functions and reads most outcomes from captured log
 * lines. Interpreter and evaluator belong to the whole process, so the tests that start one run
 * their bodies only where inFreshProcess() gives true. They begin in one of two ways:
 * initialiseFromCpp() or a first execute() starts an interpreter that the evaluator owns, while
 * initialiseFromPython() attaches to one the test holds. Python objects and released locks are
 * kept in inner scopes where they must be gone before the evaluator is used again or shut down.
 */
#include "Evaluator.h"

#include "zvpython/Python.h"
#include "zvpython/PythonFuture.h"

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;
using zv::test::LogCapture;

namespace {

// An exact number tells a line logged twice from one logged once, which a mere search would not.
std::size_t count(const LogCapture& log, const std::string& fragment)
{
    return log.matching(fragment).size();
}

// One console line with what it must and must not log. The cases share an interpreter and run in
// order, so names set by one are still there for the next.
struct TranscriptCase
{
    std::vector<std::string> quietLines; // run first, quiet
    std::string line;
    std::vector<std::string> expected; // each logged exactly once
    std::vector<std::string> absent;
};

} // namespace

TEST(Evaluator, TranscriptOfConsoleLines)
{
    if (!zv::test::inFreshProcess())
        return;
    // The comparison a == b is expected to log its echo but no result line, although its value is
    // True; an expression with "is" does log one, as LifeCycle shows.
    const std::vector<TranscriptCase> cases{
        {{}, "1 + 1", {">>> 1 + 1", "result: 2"}, {}},
        {{"a = 1", "b = 1"}, "a == b", {">>> a == b"}, {"result:"}},
        {{"x = 5"}, "x", {"result: 5"}, {}},
        {{}, "print('printed text')", {"printed text "}, {"result:"}},
        {{}, "import math", {}, {"Python error", "result:"}},
        {{"import importlib"}, "importlib", {"result: <module 'importlib'"}, {"Python error"}},
        {{}, "1 +", {"Python error"}, {"result:"}},
        {{}, "undefined_name_here", {"Python error"}, {"result:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (const auto& quiet : c.quietLines)
            zv::python::execute(quiet, nullptr, true);
        // Capturing starts after the quiet lines, so their output cannot enter the counts.
        LogCapture log;
        zv::python::execute(c.line, nullptr, false);
        for (const auto& fragment : c.expected)
            EXPECT_EQ(count(log, fragment), 1u) << fragment;
        for (const auto& fragment : c.absent)
            EXPECT_EQ(count(log, fragment), 0u) << fragment;
    }
    // x is still 5 from the third case. Quiet drops the echo, not the result.
    LogCapture log;
    zv::python::execute("x", nullptr, true);
    EXPECT_EQ(count(log, "result: 5"), 1u);
    EXPECT_EQ(count(log, ">>>"), 0u);
    zv::python::shutdown();
}

TEST(Evaluator, ResultLineFollowsTheEchoWithTheSourcePrefix)
{
    if (!zv::test::inFreshProcess())
        return;
    LogCapture log;
    zv::python::execute("1 + 1");
    std::vector<std::string> texts;
    // Two separate searches fill texts, echo first, so its order says nothing about the order of
    // logging; the full list of lines is searched for that below.
    for (const auto& line : log.matching(" 1 + 1"))
        texts.push_back(line.text);
    for (const auto& line : log.matching("result: 2"))
        texts.push_back(line.text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("Evaluator:"), std::string::npos);
    EXPECT_NE(texts[1].find("Evaluator:"), std::string::npos);
    const auto lines = log.lines();
    // The end index means "not found": a missing echo then fails the comparison, since no result
    // index is greater.
    std::size_t echo = lines.size(), result = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find(">>> 1 + 1") != std::string::npos)
            echo = i;
        if (lines[i].text.find("result: 2") != std::string::npos)
            result = i;
    }
    EXPECT_LT(echo, result);
    zv::python::shutdown();
}

TEST(Evaluator, OwnDictionaryKeepsItsNames)
{
    if (!zv::test::inFreshProcess())
        return;
    // py::dict needs a running interpreter, so the evaluator is started explicitly before one is
    // made.
    zv::python::initialiseFromCpp();
    {
        // The dictionary must release its reference while the interpreter lives, hence the scope
        // that closes before shutdown.
        py::dict mine;
        zv::python::execute("y = 7", &mine, true);
        EXPECT_EQ(mine["y"].cast<int>(), 7);
        LogCapture log;
        zv::python::execute("y", nullptr, true);
        // The assignment went into mine alone, so looking up y without that dictionary fails.
        EXPECT_EQ(count(log, "Python error"), 1u);
    }
    zv::python::shutdown();
}

TEST(Evaluator, LifeCycle)
{
    if (!zv::test::inFreshProcess())
        return;
    // The inner handler checks the text and rethrows, which lets the macro check the type as well.
    EXPECT_THROW(
        {
            try {
                zv::python::canRunEventLoop();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "evaluator not created yet");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(zv::python::startEventLoop(), std::runtime_error);
    EXPECT_THROW(zv::python::stopEventLoop(), std::runtime_error);
    zv::python::shutdown(); // nothing to end

    zv::python::initialiseFromCpp();
    // Leaves a name behind in this interpreter; a second interpreter would not know it.
    zv::python::execute("import sys; __first = sys", nullptr, true);
    {
        LogCapture log;
        // With an evaluator in place both ways of starting do nothing, not even log.
        zv::python::initialiseFromCpp();
        zv::python::initialiseFromPython();
        EXPECT_TRUE(log.lines().empty());
    }
    // An evaluator that owns its interpreter has no hand-off loop: these calls now return false,
    // where they threw before it existed.
    EXPECT_FALSE(zv::python::startEventLoop());
    EXPECT_FALSE(zv::python::stopEventLoop());
    EXPECT_FALSE(zv::python::canRunEventLoop());
    {
        // Still the first interpreter: the names of before are there.
        LogCapture log;
        zv::python::execute("__first is sys", nullptr, true);
        EXPECT_EQ(count(log, "result: True"), 1u);
        zv::python::execute("type(sys.stdout).__name__", nullptr, true);
        EXPECT_EQ(count(log, "result: StreamRedirect"), 1u);
    }
    // The address is only stored and compared, never dereferenced here. The registration must
    // outlast both shutdowns.
    auto* system = reinterpret_cast<zv::ZVSystem*>(0x1234);
    zv::python::registerZVSystem(system);

    zv::python::shutdown();
    zv::python::shutdown();
    EXPECT_EQ(zv::python::getZVSystem(), system);
    EXPECT_THROW(zv::python::canRunEventLoop(), std::runtime_error);
}

TEST(Evaluator, ShutdownOfAnAttachedEvaluatorRestoresTheStreams)
{
    // The process chose its own module path: the one of a Python process that loads the modules.
    if (!zv::test::inFreshProcess({{"PYTHONPATH", QCoreApplication::applicationDirPath().toStdString()}}))
        return;
    // The interpreter belongs to the test and must survive the evaluator's shutdown: sys is still
    // read afterwards.
    py::scoped_interpreter interpreter;
    auto sys = py::module_::import("sys");
    // Holding the original objects allows a comparison by identity, which an equal replacement
    // would not pass.
    py::object out = sys.attr("stdout");
    py::object err = sys.attr("stderr");
    zv::python::initialiseFromPython();
    EXPECT_FALSE(py::object(sys.attr("stdout")).is(out));
    // True here, unlike for an owned interpreter: an attached evaluator can run the hand-off loop.
    EXPECT_TRUE(zv::python::canRunEventLoop());
    zv::python::shutdown();
    EXPECT_TRUE(py::object(sys.attr("stdout")).is(out));
    EXPECT_TRUE(py::object(sys.attr("stderr")).is(err));
}

TEST(Evaluator, HandOffLoopRunsTheTasksOfSimultaneousPosters)
{
    if (!zv::test::inFreshProcess({{"PYTHONPATH", QCoreApplication::applicationDirPath().toStdString()}}))
        return;
    py::scoped_interpreter interpreter;
    zv::python::initialiseFromPython();
    zv::python::execute("ran = []", nullptr, true);
    {
        // This thread gives up the Python lock while the others execute and it waits in join; the
        // handle lives until the loop thread has ended.
        auto handle = zv::python::releaseGil();
        std::thread loop([] { EXPECT_TRUE(zv::python::startEventLoop()); });
        const auto post = [](int n) {
            // The loop thread may not listen yet: until then the call is refused.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // A refused call ran nothing, so repeating it cannot append twice and the final count
            // stays exact.
            for (;;) {
                try {
                    zv::python::execute("ran.append(" + std::to_string(n) + ")", nullptr, true);
                    return;
                } catch (const std::runtime_error&) {
                    // The deadline keeps a loop that never listens from leaving the posters
                    // spinning for ever.
                    if (std::chrono::steady_clock::now() > deadline)
                        throw;
                    std::this_thread::yield();
                }
            }
        };
        std::vector<std::thread> posters;
        // n is captured by value because the loop changes it; post may be a reference, as every
        // poster is joined before it goes out of scope.
        for (int n = 0; n < 4; ++n)
            posters.emplace_back([&post, n] {
                for (int i = 0; i < 10; ++i)
                    post(n);
            });
        for (auto& poster : posters)
            poster.join();
        // Stopping has to wait for the posters: a call made after it would be refused again and
        // again until its deadline.
        EXPECT_TRUE(zv::python::stopEventLoop());
        loop.join();
    }
    // Four posters with ten calls each make 40 entries; a lost or repeated task would change the
    // length.
    LogCapture log;
    zv::python::execute("len(ran)", nullptr, true);
    EXPECT_EQ(log.matching("result: 40").size(), 1u);
    zv::python::shutdown();
}

TEST(Evaluator, FailingRestoreIsLoggedNotThrown)
{
    if (!zv::test::inFreshProcess({{"PYTHONPATH", QCoreApplication::applicationDirPath().toStdString()}}))
        return;
    py::scoped_interpreter interpreter;
    zv::python::initialiseFromPython();
    // Shutdown needs this name to put the streams back, so deleting it makes the restore fail.
    py::exec("del __sys_stdout");
    LogCapture log;
    EXPECT_NO_THROW(zv::python::shutdown());
    EXPECT_EQ(log.matching("Could not restore the Python streams").size(), 1u);
    EXPECT_TRUE(log.contains("Could not restore the Python streams", spdlog::level::err));
    // The failed restore does not keep the evaluator alive: it is gone as after any shutdown.
    EXPECT_THROW(zv::python::canRunEventLoop(), std::runtime_error);
}

TEST(Evaluator, UnimportableModuleLeavesNoEvaluator)
{
    // Nothing on the module path holds the interpreter module.
    if (!zv::test::inFreshProcess())
        return;
    py::scoped_interpreter interpreter;
    // None in sys.modules makes Python's import fail at once, without searching the path.
    py::module_::import("sys").attr("modules")["InterpPy"] = py::none();
    EXPECT_THROW(zv::python::initialiseFromPython(), py::error_already_set);
    EXPECT_THROW(zv::python::canRunEventLoop(), std::runtime_error);
}

TEST(Evaluator, UnimportableModuleLeavesNoOwningEvaluator)
{
    if (!zv::test::inFreshProcess())
        return;
    // An owned interpreter searches the working folder ahead of the application folder: a
    // damaged module file there is the one it finds.
    const zv::test::TemporaryDir dir;
    // The name matches an extension module, so the import picks the file and fails on loading it.
    dir.writeFile("InterpPy.so", "not a shared object");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    // Both ways in are tried, because execute() starts an evaluator by itself when there is none.
    const std::vector<std::pair<std::string, std::function<void()>>> starts{
        {"initialiseFromCpp", [] { zv::python::initialiseFromCpp(); }},
        {"execute", [] { zv::python::execute("1 + 1"); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        LogCapture log;
        const std::string message = zv::test::messageOf<std::runtime_error>(start);
        // The path in the message shows that this file caused the failure and not some other
        // missing module.
        EXPECT_NE(message.find((dir / "InterpPy.so").string()), std::string::npos) << message;
        // The interpreter it started is gone with the failure, and nothing of it is kept.
        EXPECT_FALSE(Py_IsInitialized());
        EXPECT_EQ(zv::test::messageOf<std::runtime_error>([] { zv::python::canRunEventLoop(); }),
                  "evaluator not created yet");
        // The line handed to execute() must not have run after the failed start.
        EXPECT_EQ(count(log, "result: 2"), 0u);
    }
    // The damaged file is the only thing in the way: without it the next call starts the evaluator.
    std::filesystem::remove(dir / "InterpPy.so");
    LogCapture log;
    zv::python::execute("1 + 1");
    EXPECT_EQ(count(log, "result: 2"), 1u);
    // False instead of an exception: an evaluator exists now, and it owns its interpreter.
    EXPECT_FALSE(zv::python::canRunEventLoop());
    zv::python::shutdown();
    EXPECT_FALSE(Py_IsInitialized());
}

TEST(Evaluator, FourThreadsExecuteAtOnceAfterTheLockIsReleased)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::python::initialiseFromCpp();
    zv::python::execute("counter = []", nullptr, true);
    {
        // Without this the main thread would hold the lock while joining, and the workers could
        // never get it.
        auto handle = zv::python::releaseGil();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 25; ++i)
                    zv::python::execute("counter.append(1)", nullptr, true);
            });
        for (auto& thread : threads)
            thread.join();
    }
    // Four threads times 25 appends give 100, so a single lost call shows.
    LogCapture log;
    zv::python::execute("len(counter)", nullptr, true);
    EXPECT_EQ(count(log, "result: 100"), 1u);
    zv::python::shutdown();
}

TEST(Evaluator, PathOfABundledPython)
{
    // The list comes from the folder's name alone, with semicolons on every platform; C:/app need
    // not exist.
    const auto bundled = zv::python::detail::bundledLocations("C:/app");
    EXPECT_EQ(bundled.path.toStdString(), "C:/app;C:/app/pyapi;C:/app/pybinaries/py37;C:/app/python;C:/app/python/"
                                          "lib;C:/app/python/python37.zip");
    EXPECT_EQ(bundled.home.toStdString(), "C:/app/python");
    // None of the bundled folders exists below this one, so just the application folder remains
    // and no home is set.
    const auto platform = zv::python::detail::platformLocations("/nonexistent/app");
    EXPECT_EQ(platform.path.toStdString(), "/nonexistent/app");
    EXPECT_TRUE(platform.home.isEmpty());
}

TEST(Evaluator, AFolderNamedPythonIsTheHomeOnlyWhenItHoldsTheStandardLibrary)
{
    const zv::test::TemporaryDir app;
    const QString folder = QString::fromStdString(app.path().string());
    // A link to the system's interpreter beside the application is not a Python home.
    std::filesystem::create_directories(app.path() / "python" / "bin");
    EXPECT_TRUE(zv::python::detail::platformLocations(folder).home.isEmpty());
    // The folder carries the version this test is compiled against: 3.10 would give
    // python/lib/python3.10.
    const std::filesystem::path library =
        app.path() / "python" / "lib"
        / ("python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION));
    std::filesystem::create_directories(library);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // locations are asked for.
    std::ofstream(library / "os.py") << "\n";
    EXPECT_EQ(zv::python::detail::platformLocations(folder).home.toStdString(), folder.toStdString() + "/python");
}
