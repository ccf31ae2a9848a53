#pragma once

// Base of every instrument driver: twelve signals through which it reports the progress of its
// connection, and eight life-cycle operations that its life-cycle state machine calls.
//
// Threads: a device lives on the device thread, where its life cycle calls the operations.
// Drivers may emit the signals from their own threads (I/O or worker threads); receivers on the
// device thread then get them queued.

#include <QObject>

#include <functional>

namespace zv::devices {

class GenericDevice : public QObject
{
    Q_OBJECT
public:
    GenericDevice() : QObject(nullptr) {}
    ~GenericDevice() override = default;

signals:
    void connected() const;
    void connectionFailed() const;
    void connectionLost() const;
    void initialised() const;
    void initialisationFailed() const;
    void configurationFound() const;
    void configurationMissing() const;
    void configured() const;
    void configurationFailed() const;
    void ready() const;
    void disconnected() const;
    void requestStop() const;

public slots:
    /// Opens the connection; answers with connected or connectionFailed.
    virtual void start() = 0;
    /// Answers with initialised, initialisationFailed or, on a lost link, connectionLost.
    virtual void initialise() = 0;
    /// Emits configurationFound when the configuration is available; otherwise stays silent until
    /// it arrives or is declared missing (configurationMissing).
    virtual void checkConfiguration() = 0;
    /// Answers with configured, configurationFailed or, on a lost link, connectionLost.
    virtual void configure() = 0;
    /// Closes the connection and emits disconnected. May be called repeatedly.
    virtual void disconnectDevice() = 0;
    /// Final shutdown when the life cycle ends.
    virtual void stop() = 0;
    /// Stores the predicate that tells whether the life cycle's "ready" state is active.
    virtual void setReadyCheck(std::function<bool()> readyCheck) = 0;
    /// False while the device knows itself disconnected or without a stored check.
    virtual bool isReady() const = 0;
};

} // namespace zv::devices
