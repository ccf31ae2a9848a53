#include "MetricsFixture.h"

#include <kelvo_analytics/testing/EmbeddedPython.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <testsupport/ChildProcess.h>

#include <QThreadPool>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/filesystem/operations.hpp>

namespace zv::kelvo_analytics::metrics_testing {

namespace {

// One interpreter for the whole program, as the application has one.
[[maybe_unused]] ::testing::Environment* const s_python =
    ::testing::AddGlobalTestEnvironment(new testing::EmbeddedPythonEnvironment());

} // namespace

MetricsEngineTest::MetricsEngineTest()
    : m_seg((m_dir.path() / "plate.seg").string()),
      m_publicDir(std::make_shared<boost::filesystem::path>(m_dir.path().string())),
      m_userDir(std::make_shared<boost::filesystem::path>((m_dir.path() / "user").string()))
{
    boost::filesystem::create_directories(*m_userDir);
    boost::filesystem::create_directories(*m_publicDir / "analytics");
    zv::tests::pushTestingPublicDirPath(m_publicDir);
    zv::tests::pushTestingUserQuorDirPath(m_userDir);
    // Four pool threads: the requests of a test run at once, and one may wait for a thread.
    m_poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(4);

    m_store.openSegmentation(m_seg);
    {
        data_ops::testing::SegBuilder builder(m_store.getCurrentSegmentation());
        auto& write = builder.transaction();
        const WellPlate plate =
            stage::WellplateCatalogue(CoordinateSystem()).at(stage::WellplateCatalogue::model96Wells6mm);
        const AcquisitionSettings settings(AcquisitionSettings::Seconds(60), 2, 1, "water", RIType(1.333), false,
                                           "/data/plate.xvol", LocationList({B3_0, B3_1, C5_0}), plate, false,
                                           acquisition::ParametrizedAreaList());
        EXPECT_TRUE(
            write.setAcquisitionMetadata(settings, storage::CalibQualitiesList(), 0.0,
                                         boost::local_time::local_date_time(boost::posix_time::from_time_t(0), nullptr),
                                         acquisition::PauseInformationList()));
        write.setMetrics({{storage::MetricId(3), "Area", "um2", "um2", "Mean area", "Total area", "Shape", "area",
                           storage::MetricType("Object feature")}},
                         VersionNumber(9, 0, 0, 0));
        storage::ResultEntry::Protocol protocol;
        protocol.name = "parent";
        m_parent = write.addResult("parent", protocol, storage::CycleRange{0, 1, 1}, std::nullopt, std::nullopt).id;
        protocol.name = "child";
        m_child = write.addResult("child", protocol, storage::CycleRange{0, 1, 1}, m_parent, std::nullopt).id;
        builder.addPopulation(m_parent, CELLS, "cells");
        builder.addPopulation(m_child, GREEN, "green");
        EXPECT_TRUE(
            write.addPopulationResponse(m_child, GREEN, {FluoChannel::GFP, storage::FluoChannelResponse::Positive}));
        const std::vector<Location> places = {B3_0, B3_1, C5_0};
        for (int cycle = 0; cycle < 2; ++cycle) {
            for (std::size_t place = 0; place < places.size(); ++place) {
                const std::int64_t mip = builder.addMip(places[place], CycleId(cycle), 4, 4,
                                                        100.0 * cycle + 10.0 * static_cast<double>(place));
                write.addFluo(data_ops::testing::fluoImage(4, 4, places[place], cycle, FluoChannel::GFP));
                builder.addMask(m_parent, CELLS, places[place], CycleId(cycle),
                                data_ops::testing::maskOf(2, 2, {1, 2, 3, 0}));
                builder.addMaskObjects(m_child, GREEN, CELLS, places[place], CycleId(cycle), {1, 2});
                const double base = 10.0 * cycle + static_cast<double>(place);
                builder.addMetricValues(m_parent, CELLS, mip, storage::MetricId(3),
                                        {{1, base + 1}, {2, base + 2}, {3, base + 6}});
                // The child's own values of its population (as a protocol of the child stores them).
                builder.addMetricValues(m_child, GREEN, mip, storage::MetricId(3), {{1, base + 1}, {2, base + 2}});
            }
        }
        builder.commit();
    }

    auto engine = std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator);
    m_engine = engine.get();
    m_facade = std::make_unique<KelvoAnalytics>(std::move(engine));
    m_answers = std::make_unique<testing::EngineAnswers>(m_facade->events());
}

MetricsEngineTest::~MetricsEngineTest()
{
    m_answers.reset();
    m_facade.reset();
    if (m_store.hasSegmentationOpen())
        m_store.closeCurrentSegmentation();
    QThreadPool::globalInstance()->setMaxThreadCount(m_poolThreads);
}

std::string MetricsEngineTest::shell(const std::string& sql) const
{
    const auto outcome = zv::test::runProgram({"sqlite3", m_seg.string(), sql});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    return outcome.output;
}

void MetricsEngineTest::dropStatistics() const
{
    shell("DELETE FROM metric_per_well_value;");
}

void MetricsEngineTest::useResources(const std::string& name)
{
    // A copy of the installed folder (the record database reads its files there too).
    const boost::filesystem::path installed = getResourcesPath();
    // A folder of its own each time: the one in force until now may be the copy's source.
    auto folder = std::make_shared<boost::filesystem::path>(
        (m_dir.path() / (name + " " + std::to_string(++m_resourceFolders))).string());
    for (boost::filesystem::recursive_directory_iterator it(installed), end; it != end; ++it) {
        const auto target = *folder / boost::filesystem::relative(it->path(), installed);
        if (boost::filesystem::is_directory(it->path()))
            boost::filesystem::create_directories(target);
        else
            boost::filesystem::copy_file(it->path(), target);
    }
    boost::filesystem::remove(*folder / "scripts" / "PlateView.py");
    zv::tests::pushTestingResourcesPath(folder);
    m_resources = folder;
}

void MetricsEngineTest::useRecordingScript()
{
    useResources("recording resources");
    boost::filesystem::copy_file(boost::filesystem::path(ZV_KA_TEST_DATA) / "plateview" / "PlateView.py",
                                 *m_resources / "scripts" / "PlateView.py");
    testing::runPython("import sys, threading, types\n"
                       "probe = types.ModuleType('plateview_probe')\n"
                       "probe.calls = []\n"
                       "probe.interrupted = []\n"
                       "probe.module_names = []\n"
                       "probe.entered = threading.Event()\n"
                       "probe.release = threading.Event()\n"
                       "probe.hold_init = False\n"
                       "probe.hold_image = False\n"
                       "probe.answer = (3, 2, 'cmVjb3JkZWQ=')\n"
                       "sys.modules['plateview_probe'] = probe\n");
}

void MetricsEngineTest::useNoScript()
{
    useResources("resources without script");
}

} // namespace zv::kelvo_analytics::metrics_testing
