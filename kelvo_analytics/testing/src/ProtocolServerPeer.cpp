#include "kelvo_analytics/testing/ProtocolServerPeer.h"

#include "kelvo_analytics/testing/ProtocolPackages.h"

#include <kelvo_analytics/protocols/Script.h>

#include <testsupport/PeerProcess.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace zv::kelvo_analytics::testing {

namespace {

const char* const RECORD_FILE = "server-record.json";

} // namespace

ServerRecord readServerRecord(const boost::filesystem::path& file)
{
    ServerRecord record;
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(file.string()))).object();
    for (const QJsonValue& request : object.value("requests").toArray())
        record.requests.push_back(request.toString().toStdString());
    for (const QJsonValue& arrival : object.value("liveness").toArray())
        record.liveness.push_back(arrival.toDouble());
    for (const QJsonValue& entry : object.value("bodies").toArray()) {
        const QJsonObject body = entry.toObject();
        const QJsonValue value = body.value("body");
        std::string json;
        if (value.isObject())
            json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
        else if (value.isArray())
            json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
        else
            json = value.toString().toStdString();
        record.bodies.push_back({body.value("request").toString().toStdString(), json});
    }
    return record;
}

ProtocolServerPeer::ProtocolServerPeer(const std::map<std::string, std::string>& environment,
                                       std::chrono::milliseconds timeout)
    : m_folder(protocols::extractStepFiles(*zipPackage(testPackage()), protocols::Script::Step::Server))
{
    // The variables go through env(1): the peer process inherits this process's environment.
    std::vector<std::string> argv{"env", "KELVO_PROTOCOL_PATH=" + m_folder.path.string(),
                                  "KELVO_TEST_SERVER_LOG=" + (m_folder.path / RECORD_FILE).string()};
    for (const auto& [name, value] : environment)
        argv.push_back(name + "=" + value);
    for (const std::string& argument :
         {systemPython().string(), (m_folder.path / "server.py").string(), std::string("--port"), std::string("0")})
        argv.push_back(argument);
    m_process = std::make_unique<zv::test::PeerProcess>(argv);
    if (const auto port = m_process->waitForLine("info$Serving on port ", timeout))
        m_port = static_cast<std::uint16_t>(std::stoi(*port));
}

ProtocolServerPeer::~ProtocolServerPeer()
{
    m_process->kill();
}

ServerRecord ProtocolServerPeer::record() const
{
    return readServerRecord(m_folder.path / RECORD_FILE);
}

std::string ProtocolServerPeer::output() const
{
    return m_process->output();
}

} // namespace zv::kelvo_analytics::testing
