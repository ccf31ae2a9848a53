#include "ServerFixture.h"

#include <kelvo_analytics/protocols/LocalProtocol.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/PathUtils.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <thread>

namespace zv::kelvo_analytics::server_testing {

namespace {

struct Suite
{
    zv::test::TemporaryDir dir;
    boost::filesystem::path seg;
    boost::filesystem::path script;
    boost::filesystem::path record;
    storage::RecordStore store{storage::StorageType::Sqlite3};
    storage::RecordStore engineStore{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator coordinator;
    std::unique_ptr<ServerEngine> engine;
    std::unique_ptr<protocols::IProtocol> protocol;
    storage::ResultId parent{0};
    std::shared_ptr<boost::filesystem::path> publicDir;
    std::shared_ptr<boost::filesystem::path> userDir;
};

Suite* s_suite = nullptr;

} // namespace

// ---- suite ----

void ServerSegmentationTest::SetUpTestSuite()
{
    s_suite = new Suite();
    // The engine's standard folders, in the suite's own folder.
    s_suite->publicDir = std::make_shared<boost::filesystem::path>(s_suite->dir.path().string());
    s_suite->userDir = std::make_shared<boost::filesystem::path>((s_suite->dir / "user").string());
    boost::filesystem::create_directories(*s_suite->userDir);
    zv::tests::pushTestingPublicDirPath(s_suite->publicDir);
    zv::tests::pushTestingUserQuorDirPath(s_suite->userDir);
    s_suite->seg = s_suite->dir.path() / "plate.seg";
    s_suite->script = s_suite->dir.path() / "tasks.json";
    s_suite->record = s_suite->dir.path() / "record.json";
    storage::SegmentationStorage& storage = s_suite->store.openSegmentation(s_suite->seg);
    {
        data_ops::testing::SegBuilder builder(storage);
        s_suite->parent = builder.addResult("parent");
        builder.commit();
    }
    s_suite->engine = std::make_unique<ServerEngine>(s_suite->engineStore, s_suite->coordinator);
    // The service belongs to the engine thread, which starts and stops its server.
    onEngine([] {
        s_suite->protocol =
            std::make_unique<protocols::LocalProtocol>(kelvo_analytics::testing::zipPackage(testing::testPackage()));
    });
}

void ServerSegmentationTest::TearDownTestSuite()
{
    onEngine([] { s_suite->protocol.reset(); });
    s_suite->engine.reset();
    if (s_suite->store.hasSegmentationOpen())
        s_suite->store.closeCurrentSegmentation();
    delete s_suite;
    s_suite = nullptr;
}

ServerSegmentationTest::ServerSegmentationTest()
{
    // A test that failed half-way may have left the file closed.
    if (!store().hasSegmentationOpen())
        store().openSegmentation(segPath());
    scriptTasks(QJsonObject());
    const testing::ServerRecord record = serverRecord();
    m_requestMark = record.requests.size();
    m_bodyMark = record.bodies.size();
}

ServerSegmentationTest::~ServerSegmentationTest() = default;

ServerEngine& ServerSegmentationTest::engine()
{
    return *s_suite->engine;
}

storage::RecordStore& ServerSegmentationTest::store()
{
    return s_suite->store;
}

std::unique_ptr<protocols::IProtocol>& ServerSegmentationTest::protocol()
{
    return s_suite->protocol;
}

std::map<QString, QString> ServerSegmentationTest::serverEnvironment()
{
    return {{"KELVO_TEST_SERVER_SCRIPT", qstringFromPath(s_suite->script)},
            {"KELVO_TEST_SERVER_LOG", qstringFromPath(s_suite->record)}};
}

storage::ResultId ServerSegmentationTest::parentResult()
{
    return s_suite->parent;
}

const boost::filesystem::path& ServerSegmentationTest::segPath()
{
    return s_suite->seg;
}

void ServerSegmentationTest::scriptTasks(const QJsonObject& script)
{
    // Written aside and renamed: the server reads it whole or not at all.
    const boost::filesystem::path aside = s_suite->script.string() + ".part";
    {
        std::ofstream out(aside.string(), std::ios::binary | std::ios::trunc);
        out << QJsonDocument(script).toJson().toStdString();
    }
    boost::filesystem::rename(aside, s_suite->script);
}

testing::ServerRecord ServerSegmentationTest::serverRecord()
{
    if (!boost::filesystem::exists(s_suite->record))
        return {};
    return testing::readServerRecord(s_suite->record);
}

std::vector<std::string> ServerSegmentationTest::requestsSince(std::size_t mark)
{
    const auto requests = serverRecord().requests;
    if (mark >= requests.size())
        return {};
    return {requests.begin() + static_cast<std::ptrdiff_t>(mark), requests.end()};
}

std::vector<std::pair<std::string, QJsonObject>> ServerSegmentationTest::bodiesSince(std::size_t mark)
{
    std::vector<std::pair<std::string, QJsonObject>> bodies;
    const auto record = serverRecord();
    for (std::size_t i = mark; i < record.bodies.size(); ++i)
        bodies.emplace_back(record.bodies[i].request,
                            QJsonDocument::fromJson(QByteArray::fromStdString(record.bodies[i].json)).object());
    return bodies;
}

bool ServerSegmentationTest::waitForRecord(const std::function<bool(const testing::ServerRecord&)>& condition,
                                           std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition(serverRecord())) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // The record is a file another process rewrites: it is read again shortly.
        std::this_thread::yield();
        QThread::msleep(10);
    }
    return true;
}

std::int64_t ServerSegmentationTest::newestResultInFile()
{
    QProcess python;
    python.start(QString::fromUtf8(ZV_PYTHON),
                 {"-c",
                  "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
                  "print(c.execute('SELECT MAX(id) FROM segmentation_result').fetchone()[0])",
                  qstringFromPath(s_suite->seg)});
    python.waitForFinished(-1);
    return python.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace zv::kelvo_analytics::server_testing
