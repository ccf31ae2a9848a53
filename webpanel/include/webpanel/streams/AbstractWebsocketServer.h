#pragma once

// The base of the page's image streams: a WebSocket server on 127.0.0.1 that sends each image as
// one binary message to the one page socket it accepts. The page starts the server through the
// web channel, learns its port, connects with the run's access token in its request URL
// ("?token=..."), and, when the stream waits for acknowledgements, calls imageReceived after each
// image it has shown.
//
// Threads: the object, its slots, canUpload, doUpload and encodeImage belong to the thread that
// created it (the main thread). While it streams, a thread of its own runs the server, the page
// socket and the sending of the queued messages.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace zv::webpanel::streams {

class AbstractWebsocketServer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// The shortest time between two messages of a stream that waits for acknowledgements.
    static constexpr std::chrono::milliseconds MIN_SEND_INTERVAL{50};

    /// waitForAcknowledge: at most one message in flight, and at most one every
    /// MIN_SEND_INTERVAL. accessToken: the web channel's token that a page socket must present.
    AbstractWebsocketServer(bool waitForAcknowledge, QString accessToken, QObject* parent = nullptr);
    /// Stops the stream.
    ~AbstractWebsocketServer() override;
    AbstractWebsocketServer(const AbstractWebsocketServer&) = delete;
    AbstractWebsocketServer& operator=(const AbstractWebsocketServer&) = delete;

    /// Whether a message may be queued now: a page socket is connected and, when waiting for
    /// acknowledgements, none is queued, the last message was acknowledged and it was sent more
    /// than MIN_SEND_INTERVAL ago.
    bool canUpload() const;
    /// Encodes the image and queues it for sending. Callers test canUpload first: without it the
    /// image is dropped with an error.
    void doUpload(const QImage& image);
    /// Converts and uploads the frame only when canUpload: frames that may not be sent are
    /// never converted.
    template <typename T, typename Convert>
    void uploadIfPossible(const T& frame, Convert&& convert)
    {
        if (canUpload())
            doUpload(std::forward<Convert>(convert)(frame));
    }
    /// The bytes of one message: the image as PNG at quality 80.
    virtual QByteArray encodeImage(const QImage& image);
    /// A page socket is connected and the server listens.
    bool isConnected() const;

    /// The clock of the send interval (a steady clock unless replaced). Tests set their own
    /// before the stream starts.
    void setClock(Clock clock);

signals:
    /// The stream was stopped.
    void serverStopped();
    /// The server listens on port (emitted from the stream thread).
    void serverCreated(int port);

public slots:
    /// Starts the stream and returns its port; -1 when it already streams or cannot listen.
    int startStreaming();
    /// Stops the stream; false when it was not streaming.
    bool stopStreaming();
    /// The page's acknowledgement of the last message.
    void imageReceived();

private slots:
    /// The page socket went away: stops the stream it belonged to.
    void onClientLost();

private:
    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv::webpanel::streams
