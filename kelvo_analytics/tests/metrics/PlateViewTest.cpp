// The plate view through the facade: what the script receives for the file's plate, the
// installed script's image read back by Python's PIL in a process of its own, the population whose
// values are drawn, the answers without data or script, and cancellation: before the image is
// asked for, and during a script call while another Python thread runs beside it.

#include "MetricsFixture.h"

#include "metrics/MetricsManager.h"

#include <kelvo_analytics/testing/EmbeddedPython.h>

#include <definitions/sarnik/zv_paths.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

namespace zv::kelvo_analytics::metrics_testing {
namespace {

/// The values as a Python dict literal: {(x, y): [v, ...], ...}.
std::string pythonDict(const PerWellValues& values)
{
    std::string text = "{";
    for (const auto& [well, series] : values.values) {
        text += fmt::format("({}, {}): [", well.first, well.second);
        for (const double value : series)
            text += fmt::format("{:.17g}, ", value);
        text += "], ";
    }
    return text + "}";
}

/// Whether the script's constructor got these values (to the last bit but for rounding).
bool receivedValues(const PerWellValues& expected)
{
    testing::runPython("import math\n"
                       "expected = "
                       + pythonDict(expected)
                       + "\n"
                         "got = probe.calls[0][3]\n"
                         "same = sorted(got) == sorted(expected) and all(\n"
                         "    len(got[k]) == len(expected[k])\n"
                         "    and all(math.isclose(a, b) for a, b in zip(got[k], expected[k])) for k in expected)\n");
    return testing::evalPython("same") == "True";
}

class PlateViewTest : public MetricsEngineTest
{
protected:
    const testing::EngineAnswers::PlateView& waitForAnswer()
    {
        EXPECT_TRUE(m_answers->waitFor([&] { return !m_answers->plateViews().empty(); }, WAIT_LIMIT));
        // Nothing more comes once the job has ended.
        m_engine->waitForConcurrentJobs();
        m_answer = m_answers->plateViews().empty() ? testing::EngineAnswers::PlateView() : m_answers->plateViews()[0];
        EXPECT_EQ(m_answers->plateViews().size(), 1u);
        EXPECT_EQ(m_answer.message, "Plateview computed.");
        return m_answer;
    }
    static void expectFailure(const testing::EngineAnswers::PlateView& answer)
    {
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.width, 0);
        EXPECT_EQ(answer.height, 0);
        EXPECT_TRUE(answer.image.isEmpty());
    }

    MetricsManager m_manager{m_store};
    testing::EngineAnswers::PlateView m_answer;
};

TEST_F(PlateViewTest, TheScriptReceivesThePlateTheSourcePopulationsValuesAndTheLabel)
{
    useRecordingScript();
    zv::test::LogCapture log;
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    const auto answer = waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(std::make_tuple(answer.width, answer.height, answer.image.toStdString()),
              std::make_tuple(3, 2, std::string("cmVjb3JkZWQ=")));
    EXPECT_TRUE(log.contains(fmt::format(" PlateView computation started. Result id: {}, metric: {}, source pop id: 1, "
                                         "filtering pop id: -1",
                                         m_parent.value(), MEAN_AREA),
                             spdlog::level::info));
    EXPECT_TRUE(log.contains(" PlateView computation finished with success true", spdlog::level::info));
    // The 96-well plate of the acquisition: 8 lettered columns, 12 numbered rows.
    EXPECT_EQ(testing::evalPython("[c[0] for c in probe.calls]"), "['init', 'get_base64_image']");
    EXPECT_EQ(testing::evalPython("probe.calls[0][1:3]"), "(8, 12)");
    EXPECT_EQ(testing::evalPython("probe.calls[0][4]"), MEAN_AREA);
    const auto expected = m_manager.getMetricPerWellValuesForLocation(m_parent, CELLS, {B3, C5}, MEAN_AREA);
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->values.size(), 2u);
    EXPECT_TRUE(receivedValues(*expected)) << testing::evalPython("probe.calls[0][3]");
}

TEST_F(PlateViewTest, TheInstalledScriptAnswersAPngOfTheAnsweredSize)
{
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5, D1}, CELLS);
    const auto answer = waitForAnswer();
    ASSERT_TRUE(answer.success);
    const auto encoded = m_dir.path() / "plate.b64";
    std::ofstream(encoded.string()) << answer.image.toStdString();
    const auto outcome =
        zv::test::runProgram({ZV_PYTHON, "-c",
                              "import base64, io, sys\n"
                              "from PIL import Image\n"
                              "image = Image.open(io.BytesIO(base64.b64decode(open(sys.argv[1]).read())))\n"
                              "image.load()\n"
                              "print(image.format, image.size[0], image.size[1])\n",
                              encoded.string()});
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    EXPECT_EQ(outcome.output, fmt::format("PNG {} {}\n", answer.width, answer.height));
}

// Areas counted in pixels, as the page shows them in square micrometres: the script draws the
// title and the values the page gives, not the stored metric's.
TEST_F(PlateViewTest, TheScriptDrawsTheShownTitleAndTheValuesTimesTheShownFactor)
{
    useRecordingScript();
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS, {"Mean area [\u00b5m\u00b2]", 0.01});
    EXPECT_TRUE(waitForAnswer().success);
    EXPECT_EQ(testing::evalPython("probe.calls[0][4] == 'Mean area [\\u00b5m\\u00b2]'"), "True");
    auto expected = m_manager.getMetricPerWellValuesForLocation(m_parent, CELLS, {B3, C5}, MEAN_AREA);
    ASSERT_TRUE(expected);
    for (auto& [well, series] : expected->values) {
        for (double& value : series)
            value *= 0.01;
    }
    EXPECT_TRUE(receivedValues(*expected)) << testing::evalPython("probe.calls[0][3]");
}

// Every text of the installed script's image lies inside it, and no two overlap: a title longer
// than a small plate is wide, and ends of the scale longer than half of its bar.
TEST_F(PlateViewTest, TheInstalledScriptsTextsLieInsideTheImageAndApart)
{
    const auto script = getResourcesPath() / "scripts" / "PlateView.py";
    const auto outcome =
        zv::test::runProgram({ZV_PYTHON, "-c",
                              "import importlib.util, sys\n"
                              "spec = importlib.util.spec_from_file_location('plate_view', sys.argv[1])\n"
                              "module = importlib.util.module_from_spec(spec)\n"
                              "spec.loader.exec_module(module)\n"
                              "cases = [(1, 1, {(0, 0): [1234.5678]}, 'Mean area [\u00b5m\u00b2]'),\n"
                              "         (2, 1, {(0, 0): [0.00123456], (1, 0): [-123456.78]}, 'Mean dry mass [pg]'),\n"
                              "         (1, 2, {(0, 0): [1.0]}, 'Mean phase volume of the cells [\u00b5m\u00b3]'),\n"
                              "         (12, 8, {(3, 4): [2.5], (11, 7): [7.25]}, 'Count')]\n"
                              "for columns, rows, values, label in cases:\n"
                              "    view = module.PlateView(columns, rows, values, label)\n"
                              "    width, height, _ = view.get_base64_image()\n"
                              "    boxes = view.text_boxes()\n"
                              "    assert boxes[0][0] == label, boxes\n"
                              "    for text, (left, top, right, bottom) in boxes:\n"
                              "        if left < 0 or top < 0 or right > width or bottom > height:\n"
                              "            print('outside', label, text, (left, top, right, bottom), width, height)\n"
                              "    for i, (a, p) in enumerate(boxes):\n"
                              "        for b, q in boxes[i + 1:]:\n"
                              "            if p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]:\n"
                              "                print('overlap', label, a, p, b, q)\n"
                              "print('checked')\n",
                              script.string()});
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    EXPECT_EQ(outcome.output, "checked\n");
}

TEST_F(PlateViewTest, TheFilteringPopulationsStoredValuesAreDrawn)
{
    useRecordingScript();
    zv::test::LogCapture log;
    m_facade->computePlateView(m_child, MEAN_AREA, GREEN, {B3, C5}, CELLS);
    EXPECT_TRUE(waitForAnswer().success);
    EXPECT_TRUE(log.contains("source pop id: 1, filtering pop id: 5"));
    EXPECT_FALSE(log.contains(" The metric values need to be filtered."));
    const auto expected = m_manager.getMetricPerWellValuesForLocation(m_child, GREEN, {B3, C5}, MEAN_AREA);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(receivedValues(*expected)) << testing::evalPython("probe.calls[0][3]");
}

TEST_F(PlateViewTest, WithoutStoredValuesTheSourcePopulationFilteredByTheFilteringOneIsDrawn)
{
    dropStatistics();
    useRecordingScript();
    // The filtered values read the metric list the listing keeps.
    m_facade->listMetrics(m_child);
    ASSERT_TRUE(m_answers->waitFor([&] { return m_answers->metrics().size() == 1; }, WAIT_LIMIT));
    zv::test::LogCapture log;
    m_facade->computePlateView(m_child, MEAN_AREA, GREEN, {B3, C5}, CELLS);
    const auto answer = waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_TRUE(log.contains(" The metric values need to be filtered.", spdlog::level::info));
    m_manager.listMetrics(m_child);
    const PerWellValues expected = m_manager.perWellFilteredValues(m_child, MEAN_AREA, CELLS, {B3, C5}, {GREEN});
    ASSERT_EQ(expected.values.size(), 2u);
    EXPECT_TRUE(receivedValues(expected)) << testing::evalPython("probe.calls[0][3]");
    EXPECT_EQ(testing::evalPython("probe.calls[0][4]"), expected.metricName);
}

TEST_F(PlateViewTest, TheScriptComesFromTheResourcesFolderNotFromTheModulePath)
{
    useRecordingScript();
    // A module of the same name earlier on the interpreter's path, which must never run.
    const boost::filesystem::path impostor = boost::filesystem::path(m_dir.path().string()) / "impostor";
    boost::filesystem::create_directories(impostor / "resources" / "scripts");
    std::ofstream((impostor / "resources" / "__init__.py").string());
    std::ofstream((impostor / "resources" / "scripts" / "__init__.py").string());
    std::ofstream((impostor / "resources" / "scripts" / "PlateView.py").string())
        << "import plateview_probe\nplateview_probe.impostor = True\n";
    const std::string folder = "r'" + impostor.string() + "'";
    testing::runPython("import sys\nsys.path.insert(0, " + folder + ")\nprobe.impostor = False\n");
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    EXPECT_TRUE(waitForAnswer().success);
    testing::runPython("sys.path.remove(" + folder + ")\n");
    EXPECT_EQ(testing::evalPython("probe.impostor"), "False");
    // The module keeps the name the installation gives it.
    EXPECT_EQ(testing::evalPython("probe.module_names"), "['resources.scripts.PlateView']");
    EXPECT_EQ(testing::evalPython("'resources.scripts.PlateView' in sys.modules"), "False");
    // An import through the path would have found the impostor.
    testing::runPython("import importlib\nsys.path.insert(0, " + folder
                       + ")\n"
                         "importlib.import_module('resources.scripts.PlateView')\n"
                         "sys.path.remove("
                       + folder
                       + ")\n"
                         "for name in ('resources.scripts.PlateView', 'resources.scripts', 'resources'):\n"
                         "    del sys.modules[name]\n");
    EXPECT_EQ(testing::evalPython("probe.impostor"), "True");
}

TEST_F(PlateViewTest, WithoutDataNothingIsDrawnAndTheAnswerIsFailure)
{
    dropStatistics();
    useRecordingScript();
    zv::test::LogCapture log;
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    expectFailure(waitForAnswer());
    EXPECT_TRUE(log.contains(
        fmt::format(" No data available for result id: {}, metric {} and source pop id 1", m_parent.value(), MEAN_AREA),
        spdlog::level::info));
    EXPECT_EQ(testing::evalPython("probe.calls"), "[]");
}

TEST_F(PlateViewTest, AMissingScriptAnswersOnceWithFailure)
{
    useNoScript();
    zv::test::LogCapture log;
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    expectFailure(waitForAnswer());
    EXPECT_TRUE(log.contains(" Could not start the plate view: ", spdlog::level::err));
    EXPECT_TRUE(log.contains(" PlateView computation finished with success false", spdlog::level::info));
}

TEST_F(PlateViewTest, ACancelBeforeTheImageIsAskedForAnswersFailure)
{
    useRecordingScript();
    testing::runPython("probe.hold_init = True");
    zv::test::ScopedLogLevel debug("Analytics", spdlog::level::debug);
    zv::test::LogCapture log;
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    // The listener is connected: the script is being constructed.
    ASSERT_EQ(testing::evalPython("probe.entered.wait(120)"), "True");
    m_facade->cancel();
    expectFailure(waitForAnswer());
    EXPECT_EQ(testing::evalPython("probe.interrupted"), "['init']");
    EXPECT_EQ(testing::evalPython("[c[0] for c in probe.calls]"), "['init']");
    EXPECT_EQ(log.matching(" PlateView computation canceled.").size(), 1u);
}

TEST_F(PlateViewTest, ACancelInterruptsTheScriptCallButNoOtherPythonThread)
{
    useRecordingScript();
    // Another Python thread of the process, busy while the plate view runs.
    testing::runPython("import threading\n"
                       "other = {'count': 0, 'interrupted': False, 'stop': threading.Event()}\n"
                       "def _count():\n"
                       "    try:\n"
                       "        while not other['stop'].is_set():\n"
                       "            other['count'] += 1\n"
                       "    except KeyboardInterrupt:\n"
                       "        other['interrupted'] = True\n"
                       "other_thread = threading.Thread(target=_count)\n"
                       "other_thread.start()\n"
                       "probe.hold_image = True\n");
    zv::test::ScopedLogLevel debug("Analytics", spdlog::level::debug);
    zv::test::LogCapture log;
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
    ASSERT_EQ(testing::evalPython("probe.entered.wait(120)"), "True");
    // However often it comes, the cancel interrupts once.
    m_facade->cancel();
    m_facade->cancel();
    expectFailure(waitForAnswer());
    EXPECT_EQ(testing::evalPython("probe.interrupted"), "['image']");
    EXPECT_TRUE(log.contains(" Compute Plate view failed with error KeyboardInterrupt", spdlog::level::err));
    EXPECT_EQ(log.matching(" PlateView computation canceled.").size(), 1u);

    // The other thread still counts, and the main thread runs Python without an interrupt.
    testing::runPython("import time\n"
                       "seen = other['count']\n"
                       "end = time.monotonic() + 120\n"
                       "while other['count'] == seen and time.monotonic() < end:\n"
                       "    time.sleep(0.001)\n"
                       "still_counting = other['count'] > seen\n"
                       "other['stop'].set()\n"
                       "other_thread.join()\n");
    EXPECT_EQ(testing::evalPython("(still_counting, other['interrupted'])"), "(True, False)");
    EXPECT_NO_THROW(testing::runPython("main_thread_ran = sum(range(100000))"));
}

} // namespace
} // namespace zv::kelvo_analytics::metrics_testing
