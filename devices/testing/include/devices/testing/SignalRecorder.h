#pragma once

// Records, in order and from any thread, the names of the signals an object emits (every signal
// its own class declares), and waits for them with a time-out. Direct connections: a name is
// recorded on the emitting thread before the emission returns.

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::test {

class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    SignalRecorder();
    ~SignalRecorder() override;

    /// Records the signals that the class declares itself (not its bases' nor its subclasses').
    /// Queued: the taps record on this object's thread (which must run an event loop), so that
    /// nothing of theirs is read on the emitting thread.
    void follow(const QObject* source, const QMetaObject& declaring, Qt::ConnectionType type = Qt::DirectConnection);

    std::vector<std::string> names() const;
    int count(const std::string& name) const;
    void clear();
    /// Waits until the signal has been recorded count times in all.
    bool waitCount(const std::string& name, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    friend class SignalTap;
    void record(const std::string& name);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
};

/// One recorded signal: its slot takes no argument, so any signal can be connected to it.
class SignalTap : public QObject
{
    Q_OBJECT
public:
    SignalTap(SignalRecorder& recorder, std::string name);

public slots:
    void fired();

private:
    SignalRecorder& m_recorder;
    std::string m_name;
};

} // namespace zv::devices::test
