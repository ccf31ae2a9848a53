#include "LegacyFixture.h"

#include "KelvoAnalytics.h"
#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/testing/DiscVolumes.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/ChildProcess.h>
#include <propstore/PropertyToJson.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv::kelvo_analytics::legacy_testing {

namespace builders = data_ops::testing;

namespace {

boost::filesystem::path bp(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

/// The test package as a protocol whose installed record says apiVersion.
class TestProtocol : public protocols::IProtocol
{
public:
    TestProtocol(std::unique_ptr<protocols::LocalProtocol> local, int apiVersion) : m_local(std::move(local))
    {
        protocols::InstallInfo info = m_local->installInfo().installInfo();
        info.APIVersion().setValue(apiVersion);
        m_info = std::make_unique<protocols::ProtocolInfo>(info, m_local->installInfo().metadata(),
                                                           m_local->installInfo().requirements());
    }
    const protocols::ProtocolInfo& installInfo() const override { return *m_info; }
    MetricDatabase loadMetrics() const override { return m_local->loadMetrics(); }
    protocols::Script& script(protocols::Script::Step step) override { return m_local->script(step); }
    protocols::ProtocolService& service() override { return m_local->service(); }

private:
    std::unique_ptr<protocols::LocalProtocol> m_local;
    std::unique_ptr<protocols::ProtocolInfo> m_info;
};

/// The distribution that protocols of API 5 on name, linked to the system's interpreter.
constexpr const char* PROTOCOL_PYTHON = "3.11.2";

std::shared_ptr<boost::filesystem::path> s_publicDir;
std::shared_ptr<boost::filesystem::path> s_appConfig;
std::shared_ptr<boost::filesystem::path> s_userDir;

} // namespace

zv::test::TemporaryDir* LegacySegmentationTest::s_dir = nullptr;

std::vector<Location> segLocations()
{
    return {builders::locationAt(1, 2, 0), builders::locationAt(1, 2, 1), builders::locationAt(2, 4, 0),
            builders::locationAt(2, 4, 1)};
}

std::unique_ptr<protocols::IProtocol> testProtocol(int apiVersion, const std::vector<int>& populations)
{
    auto files = testing::testPackage();
    QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
    const int stored = apiVersion >= 1 && apiVersion <= 7 ? apiVersion : 4;
    metadata["api_version"] = stored;
    if (stored >= 5)
        metadata["python_version"] = PROTOCOL_PYTHON;
    // Before API 3 a version is one number, under a key of its own.
    if (stored < 3)
        metadata["protocol_version"] = metadata.value("protocol_version_major");
    QJsonArray list;
    for (const int id : populations) {
        list.append(QJsonObject{{"id", id},
                                {"name", QString("Population %1").arg(id)},
                                {"metric_export_name", QString("P%1").arg(id)},
                                {"individual_cells", true},
                                {"compute_count", true},
                                {"export_single_metrics", true},
                                {"export_fov_metrics", true}});
    }
    if (populations.empty())
        metadata.remove("populations");
    else
        metadata["populations"] = list;
    files["metadata.json"] = QJsonDocument(metadata).toJson();
    auto local = std::make_unique<protocols::LocalProtocol>(testing::zipPackage(files));
    return std::make_unique<TestProtocol>(std::move(local), apiVersion);
}

void LegacySegmentationTest::SetUpTestSuite()
{
    prepareSuite({builders::namedArea("singles", 1, 0, 2, 7, builders::rasterGrid(1, 1))});
}

void LegacySegmentationTest::prepareSuite(const std::vector<acquisition::ParametrizedArea>& areas)
{
    s_dir = new zv::test::TemporaryDir();
    const std::filesystem::path root = s_dir->path();
    std::filesystem::create_directories(root / "user");
    s_publicDir = std::make_shared<boost::filesystem::path>(root.string());
    s_appConfig = std::make_shared<boost::filesystem::path>((root / "appconfig.xml").string());
    s_userDir = std::make_shared<boost::filesystem::path>((root / "user").string());
    zv::tests::pushTestingPublicDirPath(s_publicDir);
    zv::tests::pushTestingAppConfigPath(s_appConfig);
    zv::tests::pushTestingUserQuorDirPath(s_userDir);

    const auto exe = PythonDistrib::fromFullString(PROTOCOL_PYTHON)->exe();
    boost::filesystem::create_directories(exe.parent_path());
    boost::filesystem::create_symlink(testing::systemPython(), exe);

    builders::ExperimentPlan plan;
    plan.locations = segLocations();
    plan.areas = areas;
    plan.cycles = SEG_CYCLES;
    plan.voxel = [](const Location& location, int, int cycle, int, int row, int column) {
        return testing::discVoxel(location, cycle, row, column);
    };
    const auto xvol = root / "acquisition" / "plate.xvol";
    builders::writeExperiment(bp(xvol), plan);

    storage::RecordStore store(storage::StorageType::Sqlite3);
    storage::OpenedFilesCoordinator coordinator;
    ASSERT_TRUE(coordinator.load(bp(xvol)));
    auto engine = std::make_unique<KelvoAnalytics_P>(store, coordinator);
    engine->setFreeSpaceFunction([](const boost::filesystem::path&) { return std::uint64_t(1) << 40; });
    KelvoAnalytics facade(std::move(engine));
    bool answered = false, success = false;
    QObject::connect(&facade.events(), &KelvoAnalyticsEvents::segmentationPreparationFinished,
                     [&](bool ok, QString) { answered = true, success = ok; });
    bool settled = false;
    facade.prepareSegmentation().finally([&] { settled = true; });
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!(settled && answered) && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(success) << "the .seg preparation failed";
    ASSERT_TRUE(facade.closeSegmentation());
}

void LegacySegmentationTest::TearDownTestSuite()
{
    delete s_dir;
    s_dir = nullptr;
}

const std::filesystem::path& LegacySegmentationTest::segPath()
{
    static std::filesystem::path path;
    path = s_dir->path() / "acquisition" / "plate.seg";
    return path;
}

LegacySegmentationTest::LegacySegmentationTest()
{
    m_store.openSegmentation(bp(segPath()));
    m_metrics = std::make_unique<MetricsManager>(m_store);
    m_protocol = testProtocol(5);
}

LegacySegmentationTest::~LegacySegmentationTest()
{
    if (m_store.hasSegmentationOpen())
        m_store.closeCurrentSegmentation();
}

std::unique_ptr<LegacyMipSegmentation> LegacySegmentationTest::makeStrategy(
    std::map<QString, QString> environment, LegacyMipSegmentation::FreeSpace freeSpace,
    LegacyMipSegmentation::FreeSpace extractionSpace)
{
    return std::make_unique<LegacyMipSegmentation>(m_events, m_protocol, m_store, std::nullopt, std::nullopt,
                                                   *m_metrics, std::move(environment), std::vector<QString>{},
                                                   std::move(freeSpace), std::move(extractionSpace));
}

LocationList LegacySegmentationTest::allLocations()
{
    return LocationList(segLocations());
}

std::tuple<std::vector<float>, int, int> LegacySegmentationTest::storedMip(const Location& location, int cycle)
{
    const auto transaction = m_store.getCurrentSegmentation().readTransaction();
    const auto mip = transaction->getMip(location, CycleId(cycle));
    if (!mip)
        return {{}, 0, 0};
    const auto& dims = mip->first.dims();
    std::vector<float> values(mip->first.data(), mip->first.data() + static_cast<std::size_t>(dims[0]) * dims[1]);
    return {values, dims[1], dims[0]};
}

std::string LegacySegmentationTest::python(const std::string& script, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{testing::systemPython().string(), "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto outcome = zv::test::runProgram(argv);
    return outcome.output;
}

} // namespace zv::kelvo_analytics::legacy_testing

namespace zv::kelvo_analytics::legacy_testing {

std::vector<std::string> mipNames(const std::vector<std::pair<int, int>>& mips)
{
    std::vector<std::string> names;
    for (const auto& [location, cycle] : mips)
        names.push_back(mipFileName(segLocations().at(static_cast<std::size_t>(location)), cycle).string());
    return names;
}

void writeClusters(const std::filesystem::path& path, const std::vector<ClusteringInfo>& clusters)
{
    ClusteringInfoList list;
    list.resize(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
        list[i] = clusters[i];
    ASSERT_TRUE(propertyToJson(list, boost::filesystem::path(path.string()), false));
}

} // namespace zv::kelvo_analytics::legacy_testing
