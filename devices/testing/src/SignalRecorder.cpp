/*
 * Records the names of signals in their order of arrival, so that tests can count them or wait for
 * them. follow connects one tap to each signal a class declares, and the tap's slot appends the
 * signal's name to a list under a mutex and wakes waitCount.
 */
#include <devices/testing/SignalRecorder.h>

#include <QMetaMethod>

#include <algorithm>

namespace zv::devices::test {

SignalRecorder::SignalRecorder() = default;

SignalRecorder::~SignalRecorder() = default;

void SignalRecorder::follow(const QObject* source, const QMetaObject& declaring, Qt::ConnectionType type)
{
    const QMetaObject* meta = &declaring;
    // Starting at methodOffset leaves out inherited methods: signals of a base class need a call
    // with that class's meta-object.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal) {
            continue;
        }
        // The recorder is the tap's QObject parent: it deletes the tap, and follow has to run on
        // the recorder's thread.
        auto* tap = new SignalTap(*this, method.name().toStdString());
        const QMetaMethod slot = tap->metaObject()->method(tap->metaObject()->indexOfSlot("fired()"));
        QObject::connect(source, method, tap, slot, type);
    }
}

void SignalRecorder::record(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_names.push_back(name);
    m_changed.notify_all();
}

std::vector<std::string> SignalRecorder::names() const
{
    std::lock_guard lock(m_mutex);
    return m_names;
}

int SignalRecorder::count(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_names.begin(), m_names.end(), name));
}

void SignalRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_names.clear();
}

bool SignalRecorder::waitCount(const std::string& name, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return std::count(m_names.begin(), m_names.end(), name) >= count; });
}

SignalTap::SignalTap(SignalRecorder& recorder, std::string name)
    : QObject(&recorder), m_recorder(recorder), m_name(std::move(name))
{
}

void SignalTap::fired()
{
    m_recorder.record(m_name);
}

} // namespace zv::devices::test
