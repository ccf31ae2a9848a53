#include "EngineFixture.h"

#include <definitions/sarnik/zv_paths.h>
#include <storage/testing/ZipReaders.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>

namespace zv::kelvo_analytics::engine_testing {

testing::PackageFiles packageFiles(const PackageSpec& spec)
{
    auto files = testing::testPackage();
    QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
    metadata["protocol_uuid"] = QString::fromStdString(spec.uuid);
    metadata["protocol_name"] = QString::fromStdString(spec.name);
    metadata["api_version"] = spec.api;
    metadata["protocol_version_major"] = spec.major;
    if (spec.api >= 5)
        metadata["python_version"] = PROTOCOL_PYTHON;
    if (spec.api > 5) {
        metadata["protocol_type"] = spec.type == 0 ? "MIP" : "Fluo";
        metadata["bindings_version"] = "";
    }
    if (spec.parent) {
        const auto& [name, uuid, major] = *spec.parent;
        metadata["parent_protocol"] = QJsonObject{{"name", QString::fromStdString(name)},
                                                  {"uuid", QString::fromStdString(uuid)},
                                                  {"compatible_version_major", major}};
    }
    files["metadata.json"] = QJsonDocument(metadata).toJson();
    // Only the system's packages: nothing to install for the Python libraries.
    std::string python = "# nothing beyond the standard modules\n";
    for (const auto& line : spec.pythonRequirements)
        python += line + "\n";
    files["requirements.txt"] = QByteArray::fromStdString(python);
    std::string binary;
    for (const auto& line : spec.binaryRequirements)
        binary += line + "\n";
    if (!binary.empty())
        files["requirements_bin.txt"] = QByteArray::fromStdString(binary);
    return files;
}

QByteArray packageBytes(const PackageSpec& spec)
{
    return testing::zipBytes(packageFiles(spec));
}

QByteArray libraryBytes(const testing::PackageFiles& files)
{
    return testing::zipBytes(files);
}

EngineTest::EngineTest()
    : m_publicDir(std::make_shared<boost::filesystem::path>(m_dir.path().string())),
      m_userDir(std::make_shared<boost::filesystem::path>((m_dir / "user").string()))
{
    zv::tests::pushTestingPublicDirPath(m_publicDir);
    std::filesystem::create_directories(m_dir / "analytics");
    std::filesystem::create_directories(m_dir / "user");
    zv::tests::pushTestingUserQuorDirPath(m_userDir);
    m_engine = std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator);
    connectAnswers();
}

EngineTest::~EngineTest()
{
    m_engine.reset();
}

void EngineTest::connectAnswers()
{
    auto& events = m_engine->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::applicationModuleLoaded, &events,
        [this](bool success, QString message, int installed) {
            std::lock_guard lock(m_mutex);
            m_installs.emplace_back(success, message, installed);
        },
        Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::protocolSelected, &events,
        [this](bool success, QString message, QJsonObject metadata) {
            std::lock_guard lock(m_mutex);
            m_selections.emplace_back(success, message, metadata);
        },
        Qt::DirectConnection);
}

boost::filesystem::path EngineTest::module(const std::string& name, const testing::PackageFiles& entries)
{
    const boost::filesystem::path path = (m_dir / name).string();
    testing::writeModule(path, entries);
    EXPECT_TRUE(zv::test::readersAccept(std::filesystem::path(path.string())));
    return path;
}

std::tuple<bool, QString, int> EngineTest::install(const boost::filesystem::path& module)
{
    std::size_t before = 0;
    {
        std::lock_guard lock(m_mutex);
        before = m_installs.size();
    }
    m_engine->installApplicationModule(Path(module));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_installs.size(), before + 1);
    return m_installs.empty() ? std::make_tuple(false, QString("no answer"), -1) : m_installs.back();
}

std::vector<std::tuple<bool, QString, QJsonObject>> EngineTest::selections() const
{
    std::lock_guard lock(m_mutex);
    return m_selections;
}

void EngineTest::useEngine(std::unique_ptr<KelvoAnalytics_P> engine)
{
    m_engine = std::move(engine);
    connectAnswers();
}

boost::filesystem::path EngineTest::publicDir() const
{
    return *m_publicDir;
}

boost::filesystem::path EngineTest::analyticsDir() const
{
    return getKelvoAnalyticsDirPath();
}

} // namespace zv::kelvo_analytics::engine_testing
