// The Python process runner against real interpreter processes: the output grammar, the exit
// codes, the kill of a whole process tree, the application's quit and the death of the
// application itself.

#include <kelvo_analytics/PythonProcess.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <signal.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::kelvo_analytics::PythonProcess;
namespace ka = zv::kelvo_analytics;

// The limit of a single wait, not a fixed delay: it is used up only when the awaited event fails
// to come.
constexpr auto DEADLINE = 30s;

// Each test gets a fixture of its own, hence an empty temporary directory with its own interpreter
// link, scripts and exchange files.
class PythonProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { m_python = ka::testing::linkPython(m_dir.path().string()); }

    // Scripts go to a subdirectory, which the environment test expects as the script's working
    // directory. Writing the same name again replaces the text, so an earlier run must have ended
    // first.
    boost::filesystem::path script(const std::string& name, const std::string& text)
    {
        return m_dir.writeFile("scripts/" + name, text).string();
    }

    // Runs with the environment as it is: nothing added, nothing removed.
    std::unique_ptr<PythonProcess> start(const boost::filesystem::path& script, const QStringList& arguments = {})
    {
        return PythonProcess::run(script, m_python, arguments, {}, {});
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    zv::test::TemporaryDir m_dir;
    boost::filesystem::path m_python;
};

// Writes the bytes of argv[1] to the standard output in one write, then those of argv[2] to the
// standard error, then waits for the file argv[3] and writes argv[4].
const char* const PRINTER = R"(import os, sys, time
os.write(1, open(sys.argv[1], 'rb').read())
os.write(2, open(sys.argv[2], 'rb').read())
while not os.path.exists(sys.argv[3]):
    time.sleep(0.01)
os.write(1, sys.argv[4].encode())
)";

TEST_F(PythonProcessTest, OutputLinesBecomeLogLinesAndProgressAsTheGrammarSays)
{
    struct Case
    {
        std::string line;
        std::string logger; // empty: no log line expected
        std::string logged; // the logged text after the thread column
        // Not compared in rows that expect no log line.
        spdlog::level::level_enum level;
    };
    // A line already in the log's own layout: it is logged anew under its own logger and level,
    // without its time and thread columns.
    const std::string systemLine = "[2023-12-07 15:17:19.123456] [Storage     ] [warning]\t[1]\tFileUtils:61 "
                                   "Could not open the file";
    // The first "$" ends the keyword, so "warning$a$b" logs "a$b". Keywords are case-sensitive,
    // and a line with an unknown one is logged whole at trace level. Progress lines are not
    // logged: blanks around their parts are ignored, "reset" gives -1, text that is no number
    // gives 0, and "0.5 of 1" gives its leading 0.5.
    const std::vector<Case> cases{
        {"info$Loading model", "Analytics", "\tLoading model\r\n", spdlog::level::info},
        {"progress$0.25", "", "", spdlog::level::off},
        {" progress $ reset ", "", "", spdlog::level::off},
        {"progress$abc", "", "", spdlog::level::off},
        {"progress$", "", "", spdlog::level::off},
        {"progress$0.5 of 1", "", "", spdlog::level::off},
        {"warning$a$b", "Analytics", "\ta$b\r\n", spdlog::level::warn},
        {"Warning$x", "Analytics", " Warning$x\r\n", spdlog::level::trace},
        {"warn$x", "Analytics", " warn$x\r\n", spdlog::level::trace},
        {"$x", "Analytics", " $x\r\n", spdlog::level::trace},
        {systemLine, "Storage", "\tFileUtils:61 Could not open the file\r\n", spdlog::level::warn},
    };
    std::string out;
    for (const Case& c : cases)
        out += c.line + "\r\n";
    // After the table come blank lines with both kinds of line end, a line with a bare line feed,
    // and a piece cut off in the middle of a number.
    out += "\r\n\n\r\ninfo$first read done\nprogress$0.2";
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the script opens it.
    std::ofstream(path("out.txt"), std::ios::binary) << out;
    std::ofstream(path("err.txt"), std::ios::binary) << "error$from the error channel\n";

    // Needed before the start: several rows are expected at trace level.
    zv::test::ScopedLogLevel trace("Analytics", spdlog::level::trace);
    zv::test::LogCapture log;
    // The last argument completes the cut line, "progress$0.2" and "5" making 0.25, and then adds
    // a line that never gets its end.
    const auto process = start(script("printer.py", PRINTER),
                               {QString::fromStdString(path("out.txt")), QString::fromStdString(path("err.txt")),
                                QString::fromStdString(path("go")), "5\nprogress$0.75"});
    std::vector<double> progress;
    QObject::connect(process.get(), &PythonProcess::progress, [&](double ratio) { progress.push_back(ratio); });
    // The second half of the split line is written only once the first read has been parsed.
    ASSERT_TRUE(zv::test::waitUntil([&] { return log.contains("\tfirst read done"); }, DEADLINE));
    // The script only looks for the file's existence; until then it stays alive and the cut line
    // stays incomplete.
    std::ofstream(path("go")) << "go";
    EXPECT_EQ(process->wait(), 0);

    // The split line counts once; a last line without its end is read when the process ends.
    EXPECT_EQ(progress, (std::vector<double>{0.25, -1.0, 0.0, 0.0, 0.5, 0.25, 0.75}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.logger.empty())
            continue;
        // The bracket is left open because logger names may be padded, as in "[Storage     ]".
        const auto lines = log.matching("[" + c.logger);
        // Only the end of the line is compared, since the time and thread columns vary. The size
        // test must come first: the subtraction is unsigned and would wrap on a shorter line.
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const zv::test::LogCapture::Line& line) {
            return line.level == c.level && line.text.size() >= c.logged.size()
                   && line.text.compare(line.text.size() - c.logged.size(), c.logged.size(), c.logged) == 0;
        });
        EXPECT_TRUE(found) << "not logged: " << c.logged;
    }
    // Log lines of the grammar carry no location; the others carry the runner's.
    EXPECT_TRUE(log.contains("\tfrom the error channel\r\n", spdlog::level::err));
    EXPECT_TRUE(log.contains("PythonProcess:", spdlog::level::trace));
    // Rules out both the cut half and the joined line as log text.
    EXPECT_FALSE(log.contains("progress$0.2"));
}

TEST_F(PythonProcessTest, ExitCodesAreKeptUpToFourAndEverythingElseIsFour)
{
    struct Case
    {
        std::string body;
        int expected;
    };
    // An exit status of -1 reaches the parent as 255, and a process ended by a signal has no exit
    // code at all; both become 4. A result of 4 therefore does not tell a script's own 4 from
    // these cases.
    const std::vector<Case> cases{
        {"sys.exit(0)", 0}, {"sys.exit(3)", 3},  {"sys.exit(4)", 4},
        {"sys.exit(7)", 4}, {"sys.exit(-1)", 4}, {"os.kill(os.getpid(), signal.SIGSEGV)", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto process = start(script("exit.py", "import os, signal, sys\n" + c.body + "\n"));
        EXPECT_GT(process->processId(), 0);
        EXPECT_EQ(process->wait(), c.expected);
        EXPECT_FALSE(process->isRunning());
    }
}

TEST_F(PythonProcessTest, AMissingScriptOrInterpreterStartsNothing)
{
    const auto existing = script("exists.py", "pass\n");
    struct Case
    {
        boost::filesystem::path script;
        boost::filesystem::path python;
        int expected;
        std::string logged;
    };
    // Each missing file has a negative code, which cannot be mistaken for the 0 to 4 of a process
    // that ran.
    const std::vector<Case> cases{
        {path("scripts/missing.py"), m_python, -1, "Could not load script " + path("scripts/missing.py")},
        {existing, path("python/bin/python9"), -2, "Could not find python executable: " + path("python/bin/python9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        zv::test::LogCapture log;
        // An object comes back even when nothing was started, and its methods must all remain
        // callable.
        const auto process = PythonProcess::run(c.script, c.python, {}, {}, {});
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err));
        EXPECT_EQ(process->processId(), 0);
        EXPECT_FALSE(process->isRunning());
        EXPECT_EQ(process->wait(), c.expected);
        process->kill();
        EXPECT_FALSE(log.contains("Killing process"));
    }
}

TEST_F(PythonProcessTest, AnInterpreterThatCannotStartNeverFinishesAndCountsAsFailed)
{
    // The file exists, so it passes the check that yields -2 for a missing interpreter; the
    // failure comes only when the system tries to run it, and counts as 4.
    const auto notExecutable = m_dir.writeFile("python/bin/python-text", "not a program\n").string();
    zv::test::LogCapture log;
    const auto process = PythonProcess::run(script("exists.py", "pass\n"), notExecutable, {}, {}, {});
    EXPECT_EQ(process->wait(), 4);
    EXPECT_TRUE(log.contains("Script could not finish correctly", spdlog::level::err));
    EXPECT_FALSE(process->isRunning());
}

TEST_F(PythonProcessTest, TheEnvironmentIsTheSystemsWithTheMapAddedAndTheNamesRemoved)
{
    ::setenv("KELVO_TEST_INHERITED", "system", 1);
    ::setenv("KELVO_TEST_REMOVED", "system", 1);
    ::setenv("KELVO_TEST_OVERRIDDEN", "system", 1);
    const auto dump = path("env.txt");
    // One name for each case: inherited, removed, overridden and newly set. KELVO_TEST_REMOVED is
    // also in the map, which shows that removal wins over addition.
    const auto process = PythonProcess::run(
        script("env.py",
               "import os, sys\n"
               "names = ['KELVO_TEST_INHERITED', 'KELVO_TEST_REMOVED', 'KELVO_TEST_OVERRIDDEN', 'KELVO_TEST_SET']\n"
               "open(sys.argv[1], 'w').write(os.getcwd() + '|' + sys.argv[0] + '|' + "
               "','.join(os.environ.get(n, '-') for n in names))\n"),
        m_python, {QString::fromStdString(dump)},
        {{"KELVO_TEST_OVERRIDDEN", "map"}, {"KELVO_TEST_SET", "map"}, {"KELVO_TEST_REMOVED", "map"}},
        {"KELVO_TEST_REMOVED"});
    // The variables are taken back only after the script has ended, so that later tests do not
    // inherit them.
    EXPECT_EQ(process->wait(), 0);
    ::unsetenv("KELVO_TEST_INHERITED");
    ::unsetenv("KELVO_TEST_REMOVED");
    ::unsetenv("KELVO_TEST_OVERRIDDEN");
    // The script runs in its own directory and sees its bare file name as argv[0]. The values
    // follow in the order of the names, with "-" for the one that is not set.
    EXPECT_EQ(zv::test::readFile(dump), path("scripts") + "|env.py|system,-,map,map");
}

// Starts a grandchild in the script's process group and one in a session of its own, writes the
// three pids and waits for ever.
const char* const TREE = R"(import os, subprocess, sys, time
sleeper = [sys.executable, '-c', 'import time\nwhile True: time.sleep(60)']
inside = subprocess.Popen(sleeper)
outside = subprocess.Popen(sleeper, start_new_session=True)
open(sys.argv[1] + '.part', 'w').write('%d %d %d' % (os.getpid(), inside.pid, outside.pid))
os.replace(sys.argv[1] + '.part', sys.argv[1])
while True:
    time.sleep(60)
)";

// Stops at the first thing that is no number; empty text gives an empty list.
std::vector<int> readPids(const std::string& text)
{
    std::istringstream in(text);
    std::vector<int> pids;
    for (int pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

TEST_F(PythonProcessTest, KillEndsTheScriptAndEveryProcessItStarted)
{
    zv::test::LogCapture log;
    zv::test::ScopedLogLevel debug("Analytics", spdlog::level::debug);
    const auto process = start(script("tree.py", TREE), {QString::fromStdString(path("pids"))});
    // The script renames the finished file into place, so once it exists it holds all three ids.
    const auto content = zv::test::waitForFile(path("pids"), DEADLINE);
    ASSERT_TRUE(content);
    const std::vector<int> pids = readPids(*content);
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_TRUE(process->isRunning());

    // The grandchild in its own session is outside the script's process group, so a signal to that
    // group alone would leave it running.
    process->kill();
    for (const int pid : pids)
        EXPECT_TRUE(ka::testing::waitForProcessEnd(pid, DEADLINE)) << pid;
    // Holds directly after kill(), with no wait() in between.
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(log.matching("Killing process: " + std::to_string(pids[0])).size(), 1u);
    // The finished signal of the killed process has not been handled: the code so far is kept.
    EXPECT_EQ(process->wait(), 0);
    // A second kill finds nothing left to end and must not log again.
    process->kill();
    EXPECT_EQ(log.matching("Killing process").size(), 1u);
}

TEST_F(PythonProcessTest, QuittingTheApplicationEndsTheScriptTree)
{
    const auto tree = script("tree.py", TREE);
    const auto pidFile = path("pids");
    // Runs in a child process because the application itself is quit here. The returned number
    // becomes the child's exit code: 2 for no pid file, 3 for a missing warning, 4 for a process
    // that lived on.
    const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
        zv::test::LogCapture log;
        const auto process = start(tree, {QString::fromStdString(pidFile)});
        const auto content = zv::test::waitForFile(pidFile, DEADLINE);
        if (!content)
            return 2;
        // Queued, so that it runs inside exec(); a quit before the event loop starts would have no
        // effect.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        if (!log.contains("Exit signal received, propagating to subprocess", spdlog::level::warn))
            return 3;
        // The runner object still exists at this point, so it is the quit and not its destructor
        // that must have ended the tree.
        for (const int pid : readPids(*content)) {
            if (!ka::testing::waitForProcessEnd(pid, DEADLINE))
                return 4;
        }
        return 0;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    for (const int pid : readPids(zv::test::readFile(pidFile)))
        EXPECT_TRUE(ka::testing::waitForProcessEnd(pid, DEADLINE)) << pid;
}

// Writes its process id to the file argv[1] (whole, by a rename), then sleeps until it is ended.
const char* const WAITER = "import os, sys, time\n"
                           "open(sys.argv[1] + '.part', 'w').write(str(os.getpid()))\n"
                           "os.replace(sys.argv[1] + '.part', sys.argv[1])\n"
                           "while True:\n    time.sleep(60)\n";

TEST_F(PythonProcessTest, AProcessStartedOnAnotherThreadIsWatchedAndKilledFromThisOne)
{
    // The starting thread owns the process and waits for it; this thread reaches it through a
    // lock, as a script's canceller and a protocol server's watcher do.
    const auto waiting = script("wait.py", WAITER);
    const std::string pidFile = path("pid");
    // Guards the pointer below, which one thread fills and clears while the other looks through
    // it.
    std::mutex mutex;
    std::unique_ptr<PythonProcess> process;
    std::thread owner([&] {
        std::unique_ptr<PythonProcess> started = start(waiting, {QString::fromStdString(pidFile)});
        // Kept because wait() has to run without the lock: held during the wait, it would keep the
        // other thread from ever reaching kill(). The object stays valid meanwhile, as only this
        // thread resets it.
        PythonProcess* const running = started.get();
        {
            std::lock_guard lock(mutex);
            process = std::move(started);
        }
        running->wait();
        // Taken again for the reset, so that the other thread finds either a live object or null,
        // never one being destroyed.
        std::lock_guard lock(mutex);
        process.reset();
    });
    // The result is only stored here. An assertion that left the test before join() would destroy
    // a joinable thread, which terminates the program.
    const bool running = zv::test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return process && process->isRunning();
        },
        DEADLINE);
    const int pid = ka::testing::waitForPidFile(pidFile, DEADLINE);
    {
        std::lock_guard lock(mutex);
        // Null if the owner has not handed over the process yet or has already cleared it.
        if (process) {
            EXPECT_EQ(process->processId(), pid);
            process->kill();
            EXPECT_FALSE(process->isRunning());
        }
    }
    // The kill ends the owner's wait.
    owner.join();
    EXPECT_TRUE(running);
    // Fatal assertions are possible from here on, since the thread has been joined.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ka::testing::waitForProcessEnd(pid, DEADLINE));
}

TEST_F(PythonProcessTest, AScriptDiesWithTheApplicationThatStartedIt)
{
    const auto waiting = script("wait.py", WAITER);
    const auto pidFile = path("pid");
    // The application must die for this test, so a child process plays its part. SIGKILL cannot be
    // caught: no destructor or handler gets to end the script, and its end must not depend on one.
    const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
        const auto process = start(waiting, {QString::fromStdString(pidFile)});
        // Without this wait the application could die before the script runs, and there would be
        // no id to check.
        if (!zv::test::waitForFile(pidFile, DEADLINE))
            return 2;
        ::raise(SIGKILL);
        // Reached only if the signal was not delivered; the child then counts as exited and the
        // first check below fails.
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGKILL);
    // Empty text converts to 0, which the next line rejects before the id is used.
    const int pid = std::atoi(zv::test::readFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ka::testing::waitForProcessEnd(pid, DEADLINE));
}

} // namespace
