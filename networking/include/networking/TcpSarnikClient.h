#pragma once

// The connecting end of the plain TCP text link between two processes of this computer: UTF-8
// text written as it is (no length, no terminator), on 127.0.0.1 only, with connection retries
// and an optional liveness byte "0" sent once per interval in the same stream.
//
// Thread: the client belongs to the thread that built it and needs that thread's event loop;
// tryConnect blocks it (a nested event loop while an attempt runs, 100 ms pauses between them).

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace zv {

class DelayProvider;

class TcpSarnikClient : public QObject
{
    Q_OBJECT

public:
    /// Does not connect: startConnection or tryConnect do. The pauses between attempts go to delays
    /// (the process-wide provider when none is given).
    explicit TcpSarnikClient(std::uint16_t port = 1234, QObject* parent = nullptr,
                             const DelayProvider* delays = nullptr);
    /// Flushes what was written and not yet sent.
    ~TcpSarnikClient() override;
    TcpSarnikClient(const TcpSarnikClient&) = delete;
    TcpSarnikClient& operator=(const TcpSarnikClient&) = delete;

    /// Tries to connect, again every 100 ms after a failed attempt, until connected (true) or until
    /// a failed attempt ends after timeout (false; a running attempt is never cut short, so a
    /// time-out of 0 makes exactly one). With a positive interval, one liveness byte "0" goes out
    /// per interval (whole milliseconds) from then on, until a write fails or the link is down.
    /// A client already connected answers true at once; one still connecting waits for that attempt.
    bool tryConnect(std::chrono::duration<double> timeout, std::chrono::duration<double, std::milli> interval);

    /// Queues the message's UTF-8 bytes on the connection; nothing happens when not connected.
    /// True when connected and every byte was taken.
    bool sendsMessage(const QString& message);
    /// Pushes the queued bytes out without waiting.
    void flush();
    /// Waits up to timeout (this thread blocked) until no queued byte is left; true when the
    /// link is still connected then. A write that failed or a link that went down gives false.
    bool waitForWritten(std::chrono::milliseconds timeout);

signals:
    void connected();
    void disconnected();
    /// Any error of the connection, a refused attempt included.
    void connectionError();

public slots:
    /// Starts connecting to 127.0.0.1 at the port, without waiting.
    void startConnection();
    void closeConnection();

private:
    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
