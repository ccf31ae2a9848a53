#include "sarnikui/widgets/vtk/VtkEventSlotConnect.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/Logger.h>

#include <QMetaObject>

#include <vtkObject.h>
#include <vtkObjectFactory.h>

#include <spdlog/spdlog.h>

namespace zv::sarnikui {

vtkStandardNewMacro(VtkEventSlotConnect);

VtkEventSlotConnect::~VtkEventSlotConnect()
{
    Disconnect();
}

void VtkEventSlotConnect::Connect(vtkObject* sender, unsigned long event, QObject* receiver, const char* slot, void*,
                                  float priority, Qt::ConnectionType type)
{
    if (sender == nullptr || receiver == nullptr || slot == nullptr)
        return;
    Connection connection;
    connection.sender = sender;
    connection.event = event;
    connection.receiver = receiver;
    connection.slot = slot;
    connection.type = type;
    connection.tag = sender->AddObserver(event, this, priority);
    m_connections.push_back(std::move(connection));
}

void VtkEventSlotConnect::Disconnect(vtkObject* sender)
{
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        if (sender == nullptr || connection->sender == sender) {
            if (vtkObject* observed = connection->sender)
                observed->RemoveObserver(connection->tag);
            connection = m_connections.erase(connection);
        } else {
            ++connection;
        }
    }
}

void VtkEventSlotConnect::Execute(vtkObject* caller, unsigned long event, void*)
{
    // A slot may disconnect: the matching calls are collected first.
    std::vector<std::pair<QPointer<QObject>, QByteArray>> calls;
    std::vector<Qt::ConnectionType> types;
    for (const Connection& connection : m_connections) {
        if (connection.sender == caller && connection.event == event && connection.receiver) {
            calls.emplace_back(connection.receiver, connection.slot);
            types.push_back(connection.type);
        }
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QObject* receiver = calls[i].first;
        if (receiver == nullptr)
            continue;
        if (!QMetaObject::invokeMethod(receiver, calls[i].second.constData(), types[i]))
            sarnikuiLogger()->error("{}:{} No slot {} on {}", ZV_HERE, calls[i].second.toStdString(),
                                    receiver->metaObject()->className());
    }
}

} // namespace zv::sarnikui
