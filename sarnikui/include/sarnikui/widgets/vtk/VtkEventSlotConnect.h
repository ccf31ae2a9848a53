#pragma once

// Turns a VTK event into a call of a Qt slot: a vtkCommand observing the sender that invokes the
// receiver's slot by name with the given connection type (automatic: a direct call on the
// receiver's own thread, queued from any other). A receiver that is gone is skipped.
//
// GUI thread only, as the VTK objects it observes.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <vtkCommand.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <vector>

class vtkObject;

namespace zv::sarnikui {

class VtkEventSlotConnect : public vtkCommand
{
public:
    static VtkEventSlotConnect* New();
    vtkTypeMacro(VtkEventSlotConnect, vtkCommand);

    /// Calls receiver's slot (its name, without arguments: "getTransform") each time sender
    /// invokes event. The priority is the observer's.
    void Connect(vtkObject* sender, unsigned long event, QObject* receiver, const char* slot,
                 void* clientData = nullptr, float priority = 0.0f, Qt::ConnectionType type = Qt::AutoConnection);
    /// Removes every connection of sender (null: of every sender).
    void Disconnect(vtkObject* sender = nullptr);
    int GetNumberOfConnections() const { return static_cast<int>(m_connections.size()); }

    void Execute(vtkObject* caller, unsigned long event, void* callData) override;

protected:
    VtkEventSlotConnect() = default;
    ~VtkEventSlotConnect() override;

private:
    struct Connection
    {
        vtkWeakPointer<vtkObject> sender;
        unsigned long event = 0;
        unsigned long tag = 0;
        QPointer<QObject> receiver;
        QByteArray slot;
        Qt::ConnectionType type = Qt::AutoConnection;
    };

    std::vector<Connection> m_connections;
};

} // namespace zv::sarnikui
