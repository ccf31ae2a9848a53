/*
 * Runs a Python HTTP server as a child process that answers from a JSON script, and reads back
 * what it was asked. The constructor writes the script to a file, starts the peer with that path
 * and takes the port from the first line the process prints. requests() then fetches the peer's
 * own record over HTTP, and count() filters a fresh copy of it. If start-up fails, the running
 * test fails and the port stays 0.
 */
#include "PythonPeer.h"

#include <testsupport/TemporaryDir.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace zv::test {

namespace {

// One script file per process is enough: each peer reads its script before it answers.
std::filesystem::path writeScript(const QJsonObject& script)
{
    // Static, so the directory object outlasts this call: the child opens the file by its path
    // later. The counter is raised before use, so the first peer gets script1.json and the second
    // script2.json.
    static TemporaryDir dir;
    static int number = 0;
    return dir.writeFile("script" + std::to_string(++number) + ".json", QJsonDocument(script).toJson().toStdString());
}

} // namespace

PythonPeer::PythonPeer(const QJsonObject& script)
    : m_process({ZV_PYTHON, ZV_NETWORKING_TEST_DATA "/rest_peer.py", writeScript(script).string()}, {},
                PeerProcess::Errors::Inherited)
{
    if (!m_process.started()) {
        ADD_FAILURE() << "the Python peer did not start: " << m_process.output();
        return;
    }
    // Waits at most 20 seconds. No line, or a line that is no number, leaves ok false and ends in
    // the failure below.
    const auto line = m_process.nextLine(std::chrono::seconds(20));
    bool ok = false;
    if (line)
        m_port = static_cast<std::uint16_t>(QString::fromStdString(*line).trimmed().toUInt(&ok));
    if (!ok)
        ADD_FAILURE() << "the Python peer gave no port";
}

PythonPeer::~PythonPeer()
{
    m_process.kill();
}

std::vector<PythonPeer::Request> PythonPeer::requests() const
{
    // Read with a bare network manager: the client under test must not count itself.
    QNetworkAccessManager manager;
    // A proxy set for the application must not take a request meant for the loopback address.
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl("http://127.0.0.1:" + QString::number(m_port) + "/_requests"))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A reply that has already finished emits no further signal, so entering the loop then would
    // wait for the timer. After a time-out the text is no complete JSON and the list comes out
    // empty.
    if (!reply->isFinished())
        loop.exec();
    std::vector<Request> requests;
    const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).object().value("requests").toArray();
    for (const QJsonValue entry : list) {
        const QJsonObject object = entry.toObject();
        const QJsonValue token = object.value("token");
        // A token that is no string, such as null or a missing key, becomes "-".
        requests.push_back({object.value("method").toString().toStdString(),
                            object.value("path").toString().toStdString(),
                            token.isString() ? token.toString().toStdString() : "-"});
    }
    return requests;
}

int PythonPeer::count(const std::string& method, const std::string& path) const
{
    int found = 0;
    for (const Request& request : requests())
        found += request.method == method && request.path == path ? 1 : 0;
    return found;
}

QJsonObject PythonPeer::reply(int status, const QJsonValue& json)
{
    return {{"status", status}, {"json", json}};
}

QJsonObject PythonPeer::rawReply(int status, const QString& body, const QString& type)
{
    return {{"status", status}, {"body", body}, {"type", type}};
}

} // namespace zv::test
