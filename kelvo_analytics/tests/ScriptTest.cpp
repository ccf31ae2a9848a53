// Protocol steps run from a module of the project's test package through real interpreter
// processes: extraction, command line, environment, failures, cancellation, the start-up script
// and the segmentation stand-in.

#include <kelvo_analytics/ClusteringInfo.h>
#include <kelvo_analytics/protocols/ApplicationModulesAccessor.h>
#include <kelvo_analytics/protocols/InputFileList.h>
#include <kelvo_analytics/protocols/Script.h>
#include <kelvo_analytics/protocols/ScriptRunner.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/ProcessUtils.h>
#include <propstore/SimpleProperty.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace ka = zv::kelvo_analytics;
using ka::protocols::InputFileList;
using ka::protocols::InputMip;
using ka::protocols::ProtocolRunParameter;
using ka::protocols::Script;
using ka::protocols::ScriptCancelled;
using ka::protocols::ScriptRunner;
using Step = Script::Step;

// An upper bound for waits that normally end much sooner; reaching it means a failure.
constexpr auto DEADLINE = 30s;

// Gives paths relative to the folder, with forward slashes, as a set, so the order in which the
// disk lists them does not matter. Folders are left out, so an empty one goes unnoticed.
std::set<std::string> filesBelow(const boost::filesystem::path& folder)
{
    std::set<std::string> names;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->path()))
            names.insert(it->path().lexically_relative(folder).generic_string());
    }
    return names;
}

TEST(ScriptStepsTest, EachStepHasItsFolderNameAndOtherValuesNone)
{
    const std::vector<std::pair<Step, std::string>> cases{
        {Step::DataPreparation, "data_preparation"}, {Step::Preprocessing, "preprocessing"},
        {Step::ProcessingMasks, "processing_masks"}, {Step::ProcessingMetrics, "processing_metrics"},
        {Step::Postprocessing, "postprocessing"},    {Step::Server, "server"}};
    for (const auto& [step, name] : cases)
        EXPECT_EQ(ka::protocols::stepFolderName(step), name);
    // 9 lies outside the enumerators. The message carries the number because there is no name to
    // print.
    zv::test::expectThrowWithMessage<std::logic_error>([] { ka::protocols::stepFolderName(static_cast<Step>(9)); },
                                                       "Step 9 not mapped");
}

TEST(ScriptStepsTest, ExtractionTakesRootBackboneAndTheStepsOwnFolder)
{
    // The module lists its entries by name: the step's shared.py comes before the root one.
    const auto module = ka::testing::zipPackage({{"preprocessing/preprocessing.py", "step"},
                                                 {"preprocessing/lib/util.py", "util"},
                                                 {"backbone/common.py", "common"},
                                                 {"backbone/deep/more.py", "more"},
                                                 {"README.txt", "readme"},
                                                 {"shared.py", "root"},
                                                 {"preprocessing/shared.py", "from the step"},
                                                 {"server/server.py", "server"},
                                                 {"Preprocessing/other.py", "case differs"},
                                                 {"postprocessing/postprocessing.py", "other step"}});
    // The step's own prefix is cut off, so "preprocessing/lib/util.py" lands in "lib/util.py",
    // while the backbone keeps its folder. Prefixes are compared with their case, so
    // "Preprocessing/other.py" stays out along with the folders of other steps.
    const zv::TemporaryFolder folder = ka::protocols::extractStepFiles(*module, Step::Preprocessing);
    EXPECT_EQ(filesBelow(folder.path), (std::set<std::string>{"preprocessing.py", "lib/util.py", "backbone/common.py",
                                                              "backbone/deep/more.py", "README.txt", "shared.py"}));
    // Both shared.py files map to the same target, and the step's own one wins although the root
    // one is listed later. A plain "last one written wins" would give "root" here.
    EXPECT_EQ(zv::test::readFile((folder.path / "shared.py").string()), "from the step");
    EXPECT_EQ(zv::test::readFile((folder.path / "lib" / "util.py").string()), "util");
}

// A zip written by Python's own zipfile, which keeps names as given.
QByteArray zipWithNames(const zv::test::TemporaryDir& dir, const std::vector<std::string>& names)
{
    const auto zip = dir / "crafted.zip";
    // Each name is pasted between single quotes into the Python source, so it must hold no quote
    // and no backslash.
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    for (const std::string& name : names)
        script += "z.writestr('" + name + "', 'x')\n";
    // Closing writes the directory at the end of the archive, without which the file cannot be
    // read as a zip.
    script += "z.close()\n";
    const auto outcome = zv::test::runProgram({ka::testing::systemPython().string(), "-c", script, zip.string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    QFile file(QString::fromStdString(zip.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(ScriptStepsTest, AnEntryThatWouldLeaveTheFolderFailsTheExtraction)
{
    zv::test::TemporaryDir dir;
    // Both names start with a prefix that the step does extract, so they are examined and not
    // passed over. With the prefix cut off, the first climbs two levels above the target folder;
    // the second keeps "backbone" and climbs one.
    for (const std::string name : {"preprocessing/../../escape.py", "backbone/../../escape.py"}) {
        SCOPED_TRACE(name);
        const zv::storage::ZipMemoryAccessor module(zipWithNames(dir, {"preprocessing/preprocessing.py", name}),
                                                    nullptr);
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] { ka::protocols::extractStepFiles(module, Step::Preprocessing); }, "Refused protocol file: " + name);
    }
    // Entries of no interest to the step are never looked at.
    const zv::storage::ZipMemoryAccessor module(zipWithNames(dir, {"../escape.py", "server/../../x.py"}), nullptr);
    // Neither entry is a root file, in the backbone or in the folder of this step, so the result
    // is an empty folder and no exception.
    EXPECT_TRUE(filesBelow(ka::protocols::extractStepFiles(module, Step::Preprocessing).path).empty());
}

// Every step unpacks its files again: a package of a few hundred kilobytes whose files each stay
// within what a package may hold, but not together, is refused on the file that would go beyond,
// judged on what it declares, before it is read.
TEST(ScriptStepsTest, TheStepsFilesTogetherHoldNoMoreThanAPackageMay)
{
    zv::test::TemporaryDir dir;
    const auto zip = dir / "large.zip";
    // Writes 200 and 60 MiB of zeros in chunks of 1 MiB, so Python never holds a whole entry.
    // Zeros deflate to almost nothing, which keeps the archive small. The final size is not known
    // when an entry is opened, hence force_zip64.
    const auto made = zv::test::runProgram(
        {ka::testing::systemPython().string(), "-c",
         "import sys, zipfile\n"
         "chunk = bytes(1 << 20)\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for name, mebibytes in (('backbone/weights.bin', 200), ('preprocessing/more.bin', 60)):\n"
         "        with z.open(name, 'w', force_zip64=True) as f:\n"
         "            for _ in range(mebibytes):\n"
         "                f.write(chunk)\n"
         "    z.writestr('preprocessing/preprocessing.py', 'pass')\n",
         zip.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Secures the premise of the case: the package itself is below 1 MiB, so its size on disk
    // gives no hint of the 260 MiB inside.
    ASSERT_LT(boost::filesystem::file_size(zip.string()), 1u << 20);
    QFile file(QString::fromStdString(zip.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const zv::storage::ZipMemoryAccessor module(file.readAll(), nullptr);
    constexpr std::uint64_t limit = ka::ApplicationModulesAccessor::MAX_PACKAGE_SIZE;
    // What remains once the backbone's 200 MiB are taken. The case needs MAX_PACKAGE_SIZE to be at
    // least 200 MiB and below 260 MiB; with a larger limit both files would fit and nothing would
    // be refused.
    const std::uint64_t left = limit - (std::uint64_t{200} << 20);
    // Entries are visited by name, so the backbone's file is counted first and the refusal falls
    // on preprocessing/more.bin, which declares 62914560 bytes. In another order the message would
    // name the other file.
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { ka::protocols::extractStepFiles(module, Step::Preprocessing); },
        "Refused protocol files of the preprocessing step: Cannot read preprocessing/more.bin: the entry declares "
            + std::to_string(std::uint64_t{60} << 20) + " bytes, more than the " + std::to_string(left)
            + " allowed (they may unpack to " + std::to_string(limit) + " bytes in all)");
    // Each alone is within the bound: another step takes the backbone's file.
    const zv::TemporaryFolder folder = ka::protocols::extractStepFiles(module, Step::Postprocessing);
    // Postprocessing takes the backbone but not the preprocessing folder, so its total is 200 MiB
    // and it passes. The bound applies to one extraction and does not add up over several.
    EXPECT_EQ(boost::filesystem::file_size(folder.path / "backbone" / "weights.bin"), std::uint64_t{200} << 20);
}

// The cases that start a step's interpreter from the case's own thread run in a fresh process
// of their own: Qt 6.4 starts a process with a vfork-like clone whose child runs the thread
// sanitizer's bookkeeping on the starting thread's own state, after which the detector no longer
// sees that thread's locks order anything, and whichever cases the shuffle puts after it on that
// thread would be reported racing with the threads they hand work to.
class ScriptTest : public ::testing::Test
{
protected:
    void SetUp() override { m_python = ka::testing::linkPython(m_dir.path().string()); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // The dump written by the package's step: its argv, working folder and environment.
    QJsonObject dump() const
    {
        // Text that is no JSON gives an empty object, and argvOf() then gives an empty list.
        // Callers should check the size before they index.
        return QJsonDocument::fromJson(QByteArray::fromStdString(zv::test::readFile(path("dump.json")))).object();
    }

    static std::vector<std::string> argvOf(const QJsonObject& dump)
    {
        std::vector<std::string> argv;
        for (const auto& value : dump["argv"].toArray())
            argv.push_back(value.toString().toStdString());
        return argv;
    }

    // Fills in the interpreter and the progress callback. Script::run() takes the unset names
    // before the extra arguments, the reverse of this helper. Ratios are appended to m_progress
    // and never cleared, so a case with several runs sees them all in one list.
    void run(Script& script, Script::Input input, const boost::filesystem::path& output,
             const std::vector<ProtocolRunParameter>& parameters, std::map<QString, QString> environment,
             const std::vector<std::string>& extra = {}, const std::vector<QString>& unset = {})
    {
        script.run(m_python, input, output, parameters, std::move(environment), unset, extra,
                   [this](double ratio) { m_progress.push_back(ratio); });
    }

    zv::test::TemporaryDir m_dir;
    boost::filesystem::path m_python;
    std::unique_ptr<zv::storage::ZipMemoryAccessor> m_module = ka::testing::zipPackage(ka::testing::testPackage());
    std::vector<double> m_progress;
};

TEST_F(ScriptTest, TheCommandLineHoldsInputOutputParametersAndExtrasInThisOrder)
{
    // Has to come before the first run(), because that is where the interpreter is started from
    // this thread.
    if (!zv::test::inFreshProcess())
        return;
    const InputFileList input({InputMip("/nowhere/a.tif", 1.0, "input_mip", "")}, {}, "input_file_list", "");
    const ProtocolRunParameter threshold("Threshold", "threshold", "0.5");
    const ProtocolRunParameter size("Size", "min_size", "12");
    struct Case
    {
        const char* name;
        bool withInput;
        std::string output;
        std::vector<ProtocolRunParameter> parameters;
        std::vector<std::string> extra;
        std::vector<std::string> expected; // after the script; "<json>" stands for the input file
    };
    // Each parameter becomes three arguments: the flag, its paramName() and its value. The display
    // name "Threshold" is not passed on. Extra arguments come last and unchanged, and an empty
    // output or an absent input leaves out its flag as well.
    const std::vector<Case> cases{
        {"nothing", false, "", {}, {}, {}},
        {"input", true, "", {}, {}, {"--input", "<json>"}},
        {"output", false, "/out/folder", {}, {}, {"--output", "/out/folder"}},
        {"parameters",
         false,
         "",
         {threshold, size},
         {},
         {"--user_param", "threshold", "0.5", "--user_param", "min_size", "12"}},
        {"extra",
         false,
         "",
         {},
         {"--preview", "--cp_path", "/x/CellProfiler"},
         {"--preview", "--cp_path", "/x/CellProfiler"}},
        {"all",
         true,
         "/out",
         {threshold},
         {"--metrics"},
         {"--input", "<json>", "--output", "/out", "--user_param", "threshold", "0.5", "--metrics"}},
    };
    // One Script serves all the cases, which also shows that it can be run again after it has
    // ended.
    Script script(*m_module, Step::DataPreparation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The step only reads its input; an output folder that cannot be made is left alone.
        run(script, c.withInput ? Script::Input(input) : std::nullopt, c.output, c.parameters,
            {{"KELVO_TEST_DUMP", QString::fromStdString(path("dump.json"))}}, c.extra);
        const std::vector<std::string> argv = argvOf(dump());
        ASSERT_GE(argv.size(), 1u);
        EXPECT_EQ(argv[0], "data_preparation.py");
        std::vector<std::string> rest(argv.begin() + 1, argv.end());
        for (std::string& argument : rest) {
            // The input file has a name that is not known beforehand, so an argument ending in
            // ".json" is taken for it and replaced by the placeholder. No other argument in the
            // table may end that way. The file must be gone by now: it lives as long as the run.
            if (argument.size() > 5 && argument.substr(argument.size() - 5) == ".json") {
                EXPECT_FALSE(boost::filesystem::exists(argument)) << "the input file outlived the run";
                argument = "<json>";
            }
        }
        EXPECT_EQ(rest, c.expected);
    }
}

TEST_F(ScriptTest, TheStepRunsInItsFolderNamedByTheProtocolPathWithoutTheRemovedVariables)
{
    if (!zv::test::inFreshProcess())
        return;
    ::setenv("PYTHONPATH", "/from/the/system", 1);
    Script script(*m_module, Step::DataPreparation);
    // PYTHONPATH is set twice, in the inherited environment and in the map, and the unset list
    // must win over both. KELVO_PROTOCOL_PATH in the map must lose against the folder the run sets
    // itself, while KELVO_OTHER passes through.
    run(script, std::nullopt, "", {},
        {{"KELVO_TEST_DUMP", QString::fromStdString(path("dump.json"))},
         {"KELVO_PROTOCOL_PATH", "/callers/value"},
         {"PYTHONPATH", "/from/the/map"},
         {"KELVO_OTHER", "kept"}},
        {}, {"PYTHONPATH", "PYTHONHOME"});
    ::unsetenv("PYTHONPATH");
    const QJsonObject env = dump()["env"].toObject();
    const QString folder = env["KELVO_PROTOCOL_PATH"].toString();
    EXPECT_NE(folder, "/callers/value");
    // Working folder and variable must be the same text, so that a step finds its files by either.
    EXPECT_EQ(dump()["cwd"].toString(), folder);
    EXPECT_FALSE(env.contains("PYTHONPATH"));
    EXPECT_EQ(env["KELVO_OTHER"].toString(), "kept");
    EXPECT_FALSE(boost::filesystem::exists(folder.toStdString())) << "the step's folder outlived the run";
}

TEST_F(ScriptTest, FailuresNameTheStepAndTheRecordedCode)
{
    if (!zv::test::inFreshProcess())
        return;
    struct Case
    {
        Step step;
        std::string code;
        std::string message;
    };
    // The reported code need not be the number asked for: processing_masks is given 7 and reports
    // 4, while postprocessing is given 3 and reports 3. The message has to carry the code that was
    // recorded.
    for (const Case& c : {Case{Step::ProcessingMasks, "7", "processing_masks script failed with error code: 4"},
                          Case{Step::Postprocessing, "3", "postprocessing script failed with error code: 3"}}) {
        SCOPED_TRACE(c.message);
        Script script(*m_module, c.step);
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] {
                run(script, std::nullopt, path("out"), {}, {{"KELVO_TEST_FAIL", QString::fromStdString(c.code)}});
            },
            c.message);
    }
    // Works on a copy of the package's files, so m_module is untouched. Without its script the
    // step still extracts, and the failure arrives through the same message as other failures,
    // with -1 as the code.
    auto files = ka::testing::testPackage();
    files.erase("preprocessing/preprocessing.py");
    const auto module = ka::testing::zipPackage(files);
    Script missing(*module, Step::Preprocessing);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { run(missing, std::nullopt, path("out"), {}, {}); },
                                                  "preprocessing script failed with error code: -1");
}

// A record whose serialisation fails, so that its file cannot be written.
class UnwritableRecord : public zv::property::StringProperty
{
public:
    UnwritableRecord() : zv::property::StringProperty("unwritable", "", "") {}
    // Throws instead of returning false, so the case covers an exception that passes through the
    // writing of the input. The caller is still meant to see a zv::RuntimeError that names the
    // step.
    bool serialise(zv::IKeyValueStore&) const override { throw std::runtime_error("cannot serialise"); }
};

TEST_F(ScriptTest, AnInputThatCannotBeWrittenStopsTheStepBeforeItStarts)
{
    Script script(*m_module, Step::DataPreparation);
    const UnwritableRecord input;
    zv::test::LogCapture log;
    // Caught by hand because the message ends in a path that is not known in advance. rfind() with
    // position 0 can match at the start alone, so the first check means "begins with".
    try {
        run(script, Script::Input(input), path("out"), {}, {{"KELVO_TEST_PID", QString::fromStdString(path("pid"))}});
        ADD_FAILURE() << "no exception";
    } catch (const zv::RuntimeError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Could not write the input of data_preparation to ", 0), 0u)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(".json"), std::string::npos);
    }
    // A step that starts writes its pid to this file, so its absence shows that the input is
    // written before the interpreter is launched. That is also why this case needs no fresh
    // process.
    EXPECT_FALSE(boost::filesystem::exists(path("pid"))) << "the step started";
    // The failed attempt must not leave the script marked as running.
    EXPECT_FALSE(script.isRunning());
}

TEST_F(ScriptTest, ProgressLinesReachTheCallback)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir images;
    const InputFileList input(
        {InputMip("/nowhere/a.tif", 1.0, "input_mip", ""), InputMip("/nowhere/b.tif", 1.0, "input_mip", "")}, {},
        "input_file_list", "");
    Script script(*m_module, Step::DataPreparation);
    run(script, Script::Input(input), path("out"), {}, {});
    // Two images give one ratio after each: 1/2 and 2/2.
    EXPECT_EQ(m_progress, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(zv::test::readFile(path("out/prepared.json")), R"({"images": []})");
}

TEST_F(ScriptTest, ARunnerCancelledBeforeItRunsStartsNothing)
{
    if (!zv::test::inFreshProcess())
        return;
    // Lowered to trace so that an extraction would show up in the capture. At a higher level the
    // missing "Extracting" below could simply mean that it was not logged.
    zv::test::ScopedLogLevel trace("Analytics", spdlog::level::trace);
    zv::test::LogCapture log;
    Script script(*m_module, Step::DataPreparation);
    ScriptRunner runner;
    emit runner.cancel();
    // The runner remembers a cancel that came before the run, and answers with false rather than
    // an exception. A cancel during the run throws ScriptCancelled instead, as the next case
    // shows. Nothing is extracted and no process is started.
    EXPECT_FALSE(runner.run(script, m_python, std::nullopt, path("out"), {},
                            {{"KELVO_TEST_PID", QString::fromStdString(path("pid"))}}, {}, {}, [](double) {}));
    EXPECT_FALSE(log.contains("Extracting"));
    EXPECT_FALSE(boost::filesystem::exists(path("pid")));
    EXPECT_FALSE(script.isRunning());

    // A cancel of the script itself before its run does not stop that run.
    script.cancel();
    run(script, std::nullopt, path("out"), {}, {{"KELVO_TEST_PID", QString::fromStdString(path("pid"))}});
    EXPECT_TRUE(boost::filesystem::exists(path("pid")));
}

TEST_F(ScriptTest, ACancelDuringAStepEndsItAndEverythingItStarted)
{
    if (!zv::test::inFreshProcess())
        return;
    // Both settings of KELVO_TEST_SPAWN_SESSION must end the same way: the process started by the
    // step has to go as well, whichever is used.
    for (const char* session : {"0", "1"}) {
        SCOPED_TRACE(session);
        // Pid files left over from the first round would satisfy the wait at once, with old
        // numbers, and the cancel would come before the new processes exist.
        boost::filesystem::remove(path("pid"));
        boost::filesystem::remove(path("grandchild"));
        Script script(*m_module, Step::Postprocessing);
        ScriptRunner runner;
        std::promise<std::pair<int, int>> pids;
        // The cancel needs a thread of its own because run() blocks this one until the step ends.
        // Waiting for both pid files first makes sure that there are two processes to end.
        std::thread canceller([&] {
            // The step writes its pids, then waits for a file nobody writes: only the cancel ends it.
            const int step = ka::testing::waitForPidFile(path("pid"), DEADLINE);
            const int grandchild = ka::testing::waitForPidFile(path("grandchild"), DEADLINE);
            pids.set_value({step, grandchild});
            emit runner.cancel();
        });
        zv::test::expectLoggedThrow<ScriptCancelled>(
            [&] {
                runner.run(script, m_python, std::nullopt, path("out"), {},
                           {{"KELVO_TEST_PID", QString::fromStdString(path("pid"))},
                            {"KELVO_TEST_SPAWN", QString::fromStdString(path("grandchild"))},
                            {"KELVO_TEST_SPAWN_SESSION", session},
                            {"KELVO_TEST_WAIT", QString::fromStdString(path("never"))}},
                           {}, {}, [](double) {});
            },
            "Script postprocessing was cancelled");
        // Joined before the locals it refers to are used or go away. The promise was filled before
        // the cancel, so the pids are there.
        canceller.join();
        const auto [step, grandchild] = pids.get_future().get();
        // Checked before the waits, because zero and negative numbers do not stand for a single
        // process.
        ASSERT_GT(step, 0);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(ka::testing::waitForProcessEnd(step, DEADLINE));
        EXPECT_TRUE(ka::testing::waitForProcessEnd(grandchild, DEADLINE));
        EXPECT_TRUE(runner.isCancelled());
        EXPECT_FALSE(script.isRunning());
    }
}

TEST_F(ScriptTest, CancelsAtRandomMomentsNeverHang)
{
    // A fixed seed, so a round that fails gets the same delay the next time.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> moment(0, 400);
    int notStarted = 0;
    int cancelled = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ScriptRunner runner;
        // The process is started from the thread of the async call and not from the case's own, so
        // this case does without a fresh process.
        auto done = std::async(std::launch::async, [&]() -> std::string {
            // Script and process live and die on this thread.
            Script script(*m_module, Step::DataPreparation);
            try {
                // The step waits for a file that is never written, so "ran" would mean that it
                // ended without being cancelled. That outcome and any other exception count as
                // failures.
                const bool ran =
                    runner.run(script, m_python, std::nullopt, "", {},
                               {{"KELVO_TEST_WAIT", QString::fromStdString(path("never"))}}, {}, {}, [](double) {});
                return ran ? "ran" : "not started";
            } catch (const ScriptCancelled&) {
                return "cancelled";
            } catch (const std::exception& error) {
                return error.what();
            }
        });
        // The moment of the cancel, from before the run to well inside the interpreter's start.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        emit runner.cancel();
        // The point of the case: wherever the cancel falls, the run has to come back in time.
        ASSERT_EQ(done.wait_for(DEADLINE), std::future_status::ready) << "the run did not end";
        const std::string outcome = done.get();
        // Which of the two occurs depends on timing. A cancel before the start gives "not started"
        // and a later one gives "cancelled", so the sum is checked and not the share of each.
        if (outcome == "not started")
            ++notStarted;
        else if (outcome == "cancelled")
            ++cancelled;
        else
            ADD_FAILURE() << outcome;
    }
    EXPECT_EQ(notStarted + cancelled, 50);
}

TEST_F(ScriptTest, AStepImportsALibraryOfTheLibraryList)
{
    if (!zv::test::inFreshProcess())
        return;
    // The folder of this library is given nowhere but in the library list. The import can succeed
    // only if the start-up script reads that list and adds its folders to Python's search path.
    m_dir.writeFile("libs/kelvo_extra_lib.py", "VALUE = 42\n");
    m_dir.writeFile("library-list.txt", path("libs") + "\n" + path("pyapi") + "\n");
    // The script from the installed resources and not a copy made for the test, so the case fails
    // if it is missing there.
    const auto init = zv::getResourcesPath() / "scripts" / "KALoadLibs.py";
    ASSERT_TRUE(boost::filesystem::exists(init)) << init;
    Script script(*m_module, Step::DataPreparation);
    run(script, std::nullopt, "", {},
        {{"KELVO_INIT_SCRIPT", QString::fromStdString(init.string())},
         {"KELVO_LIBRARY_LIST", QString::fromStdString(path("library-list.txt"))},
         {"KELVO_TEST_IMPORT", "kelvo_extra_lib"},
         {"KELVO_TEST_DUMP", QString::fromStdString(path("dump.json"))}});
    // 42 is the VALUE written into the library above, so the step has loaded that very file.
    EXPECT_EQ(dump()["imported"].toInt(), 42);
}

// Writes a 96 x 96 image of five bright discs on a dark, slightly noisy ground.
void writeDiscs(const std::string& file)
{
    // A disc takes the pixels less than 9 from its centre, 249 of them. The centres are at least
    // 39 pixels apart and all discs lie fully inside the image, so none touch or are cut off. The
    // ground is 10 to 15 and a disc 210 to 215, and the fixed seed keeps the noise the same in
    // each run.
    const std::string script = "import sys, numpy, tifffile\n"
                               "y, x = numpy.mgrid[0:96, 0:96]\n"
                               "rng = numpy.random.default_rng(1)\n"
                               "image = 10 + rng.random((96, 96)) * 5\n"
                               "for cy, cx in [(16, 16), (16, 70), (48, 44), (78, 18), (80, 76)]:\n"
                               "    image[(y - cy) ** 2 + (x - cx) ** 2 < 81] += 200\n"
                               "tifffile.imwrite(sys.argv[1], image.astype(numpy.uint16))\n";
    const auto outcome = zv::test::runProgram({ka::testing::systemPython().string(), "-c", script, file});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(ScriptTest, TheMaskStepLabelsFiveDiscsAsFiveObjectsThroughTheSegmentationStandIn)
{
    if (!zv::test::inFreshProcess())
        return;
    writeDiscs(path("discs.tif"));
    const InputFileList input({InputMip(path("discs.tif"), 1.0, "input_mip", "")}, {}, "input_file_list", "");
    // The program used for the segmentation is passed through the extra arguments. The check below
    // reports a missing file directly instead of as a failed step.
    const auto standIn = zv::system::binFolder() / "cellprofiler" / "CellProfiler";
    ASSERT_TRUE(boost::filesystem::exists(standIn)) << standIn;
    Script script(*m_module, Step::ProcessingMasks);
    run(script, Script::Input(input), path("masks"), {}, {}, {"--cp_path", standIn.string()});
    const auto outcome = zv::test::runProgram({ka::testing::systemPython().string(), "-c",
                                               "import sys, numpy, tifffile\nm = tifffile.imread(sys.argv[1])\n"
                                               "print(m.dtype, m.shape, len(numpy.unique(m[m > 0])))",
                                               path("masks/discs.tif")});
    // The mask has the name, type and size of its image. Zero is the ground, so the distinct
    // values above zero are the objects, one for each disc.
    EXPECT_EQ(outcome.output, "uint16 (96, 96) 5\n");
    EXPECT_EQ(m_progress, std::vector<double>{1.0});
}

TEST_F(ScriptTest, TheClusteringStepWritesAFileTheClusteringReaderAccepts)
{
    if (!zv::test::inFreshProcess())
        return;
    writeDiscs(path("discs.tif"));
    const InputFileList input({InputMip(path("discs.tif"), 1.0, "input_mip", "")}, {}, "input_file_list", "");
    Script script(*m_module, Step::DataPreparation);
    // No parameter is passed, yet the reader finds one named "threshold" in the result, so it does
    // not stem from the command line here.
    run(script, Script::Input(input), path("run"), {}, {});
    const ka::ClusteringInfoList clusters = ka::loadClusteringInfoList(path("run/clusters.json"));
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].images().size(), 1u);
    // The cluster refers to its image by file name, without the folder it was read from.
    EXPECT_EQ(clusters[0].images()[0].value(), "discs.tif");
    EXPECT_EQ(clusters[0].parameter().name().value(), "threshold");
}

} // namespace

namespace {

TEST_F(ScriptTest, TheMetricsAndPostprocessingStepsWriteTheirTables)
{
    if (!zv::test::inFreshProcess())
        return;
    writeDiscs(path("discs.tif"));
    // The full form, with a time and location 7. The location is expected again in the event at
    // the end, so it has to travel from the input to the last step.
    const InputMip mip(path("discs.tif"), 1.0, std::chrono::duration<double>(30.0), 7, "input_mip", "");
    const InputFileList images({mip}, {}, "input_file_list", "");
    Script masks(*m_module, Step::ProcessingMasks);
    // A threshold of 100 lies between the ground of at most 15 and the discs of at least 210. The
    // mask written here is the input of the two runs below, so the order of the steps matters.
    run(masks, Script::Input(images), path("masks"), {ProtocolRunParameter("Threshold", "threshold", "100")}, {});
    const InputFileList withMasks({mip}, {ka::protocols::InputMask(path("masks/discs.tif"), "input_mask", "")},
                                  "input_file_list", "");
    Script metrics(*m_module, Step::ProcessingMetrics);
    run(metrics, Script::Input(withMasks), path("metrics"), {}, {}, {"--cp_path", "/unused"});
    // Takes the same list as the metrics step, image and mask, and not the table that step wrote.
    Script events(*m_module, Step::Postprocessing);
    run(events, Script::Input(withMasks), path("run"), {}, {}, {"--metrics"});

    // Read back by Python's own csv and json readers.
    const auto outcome = zv::test::runProgram(
        {ka::testing::systemPython().string(), "-c",
         "import csv, json, sys\n"
         "rows = list(csv.reader(open(sys.argv[1])))\n"
         "print(rows[0], len(rows) - 1, sorted({r[0] for r in rows[1:]}), all(int(r[2]) > 200 for r in rows[1:]))\n"
         "events = json.load(open(sys.argv[2]))['value']\n"
         "print(len(events), [(c['name'], c['value']) for c in events[0]['value']][:4])\n",
         path("metrics/cell_metrics.csv"), path("run/events.json")});
    // The event names the package's one population as the engine numbers it: the first of its list, 1.
    EXPECT_EQ(outcome.output, "['Mask', 'Cell', '3', '20'] 5 ['discs'] True\n"
                              "1 [('occurrence', 0), ('text', '5 objects in discs'), ('location', 7), "
                              "('population', 1)]\n");
}

TEST_F(ScriptTest, TheServerStepAnswersUntilItIsCancelled)
{
    // Opened before the server starts, so the line with the port cannot be missed.
    zv::test::LogCapture log;
    ScriptRunner runner;
    // A server runs until it is cancelled, so run() would block this thread for good. The outcome
    // comes back as text because both the ending and its message are checked.
    auto served = std::async(std::launch::async, [&]() -> std::string {
        Script server(*m_module, Step::Server);
        try {
            // Port 0 lets the system choose a free one, so parallel runs do not collide. The
            // number then has to be learned from the server's output.
            runner.run(server, m_python, std::nullopt, "", {}, {}, {}, {"--seg_path", path("file.seg"), "--port", "0"},
                       [](double) {});
        } catch (const ScriptCancelled& cancelled) {
            return cancelled.what();
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
        return "ended";
    });
    std::string port;
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    // Polls the log until the port appears, the time is up or the run has ended by itself.
    while (port.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& line : log.matching("\tServing on port ")) {
            // "Serving on port " is 16 characters long, so this points at the first digit. If no
            // line break follows, the computed length is huge and substr() simply stops at the end
            // of the text.
            const auto at = line.text.find("Serving on port ") + 16;
            port = line.text.substr(at, line.text.find_first_of("\r\n", at) - at);
        }
        // Serves as the pause between two looks at the log, and leaves early if the server has
        // already failed.
        if (served.wait_for(10ms) == std::future_status::ready)
            break;
    }
    ASSERT_FALSE(port.empty()) << "the server did not start";
    // Asks from a separate process over HTTP, as a client would, so the answers prove that the
    // server is reachable and not merely started.
    const auto outcome =
        zv::test::runProgram({ka::testing::systemPython().string(), "-c",
                              "import json, sys, urllib.request\n"
                              "base = 'http://127.0.0.1:' + sys.argv[1]\n"
                              "print(json.load(urllib.request.urlopen(base + '/metadata'))['protocol_name'])\n"
                              "print(json.load(urllib.request.urlopen(base + '/metrics_db'))['name'])\n",
                              port});
    EXPECT_EQ(outcome.output, "Cell count\nmetrics_database\n");
    emit runner.cancel();
    ASSERT_EQ(served.wait_for(DEADLINE), std::future_status::ready);
    // For a server the cancel is the normal way to end, and it still arrives as ScriptCancelled.
    // "ended" or a text starting with "failed: " would show another ending.
    EXPECT_EQ(served.get(), "Script server was cancelled");
}

} // namespace
