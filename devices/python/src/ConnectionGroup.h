#pragma once

// The Qt connections made for one future, so that the handler that ends it can take away the
// others. Each connection is direct (its handler runs on the thread that emits) and keeps the
// group alive through its functor; a policy applied before the handler body says what goes.

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zv::devices::python {

enum class DisconnectPolicy
{
    Keep = 0,
    DisconnectSelf = 1,
    DisconnectAll = 2,
};

class ConnectionGroup : public std::enable_shared_from_this<ConnectionGroup>
{
public:
    /// std::bad_weak_ptr when the group is not owned by a std::shared_ptr.
    template <typename Sender, typename Signal, typename Handler>
    QMetaObject::Connection connect(const Sender* sender, Signal signal, Handler handler, DisconnectPolicy policy)
    {
        auto self = shared_from_this();
        auto handle = std::make_shared<QMetaObject::Connection>();
        *handle = QObject::connect(
            sender, signal, sender,
            [self, handle, policy, handler](auto&&... arguments) {
                // Two ending signals from two threads: only the first one finds its connection.
                if (!self->take(*handle, policy))
                    return;
                handler(std::forward<decltype(arguments)>(arguments)...);
            },
            Qt::DirectConnection);
        std::lock_guard lock(m_mutex);
        m_connections.push_back(*handle);
        return *handle;
    }

    void disconnectAll()
    {
        std::lock_guard lock(m_mutex);
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

private:
    /// Applies the policy; false when the connection was already taken away (its handler must
    /// not run).
    bool take(const QMetaObject::Connection& connection, DisconnectPolicy policy)
    {
        std::lock_guard lock(m_mutex);
        if (!connection)
            return false;
        switch (policy) {
        case DisconnectPolicy::Keep:
            break;
        case DisconnectPolicy::DisconnectSelf:
            QObject::disconnect(connection);
            break;
        case DisconnectPolicy::DisconnectAll:
            for (const QMetaObject::Connection& each : m_connections)
                QObject::disconnect(each);
            m_connections.clear();
            break;
        }
        return true;
    }

    std::mutex m_mutex;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace zv::devices::python
