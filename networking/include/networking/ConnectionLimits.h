#pragma once

// What the connection gate in front of every server of this system allows a connection, and what
// a server's check of the head of a request tells the gate (see ConnectionGate.h).

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <string>

namespace zv::networking {

struct ConnectionLimits
{
    /// The most the head of a request may take, its closing empty line (or line end) included.
    qsizetype headBytes = 64 * 1024;
    /// The most a request may declare after its head.
    qint64 bodyBytes = 1024 * 1024;
    /// From the accept until the whole request the head declared has arrived.
    std::chrono::milliseconds requestTime{5000};
    /// Connections open at once, those still arriving and those passed on until they close.
    int connections = 32;
    /// Connections accepted while every place is taken that wait for one, each unread and holding
    /// a descriptor until then (or until its request's time is up).
    int waiting = 512;
};

struct GateVerdict
{
    enum class Kind
    {
        Wait,
        Admit,
        Refuse,
    };
    Kind kind = Kind::Wait;
    /// Admit: the bytes of the whole request, head included; the connection is passed on once that
    /// many have arrived. At most the head's and the body's limits together.
    qint64 requestBytes = 0;
    /// Refuse: written to the peer before the connection is closed (may be empty).
    QByteArray answer;
    /// Refuse: why, for the log; never a secret the peer sent.
    std::string reason;
};

} // namespace zv::networking
