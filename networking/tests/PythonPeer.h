#pragma once

// The independent HTTP peer of the client tests: Python's own HTTP server, answering scripted
// replies on 127.0.0.1 (tests/data/rest_peer.py). It is a real child process: tests that start
// one run in a fresh process.

#include <testsupport/PeerProcess.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::test {

class PythonPeer
{
public:
    struct Request
    {
        std::string method;
        std::string path;
        std::string token; // "-" when the request carried none
    };

    /// script maps "METHOD /path" to the list of replies (see rest_peer.py). Fails the test
    /// (and leaves port 0) when the peer does not come up.
    explicit PythonPeer(const QJsonObject& script);
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    /// Every request so far, in order.
    std::vector<Request> requests() const;
    /// How many requests named method and path.
    int count(const std::string& method, const std::string& path) const;

    /// One scripted reply.
    static QJsonObject reply(int status, const QJsonValue& json);
    static QJsonObject rawReply(int status, const QString& body, const QString& type = "text/plain");

private:
    PeerProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace zv::test
