#pragma once

// The signal objects through which owners outside the hardware library follow a device. Each
// device relays its own ready and disconnected signals to its events object.

#include <planedata/PlaneData.h>

#include <QObject>
#include <QString>

namespace zv::devices {

class DeviceEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void ready() const;
    void disconnected() const;
};

class CameraDeviceEvents : public DeviceEvents
{
    Q_OBJECT
public:
    using DeviceEvents::DeviceEvents;

signals:
    void grabStarted() const;
    void grabStopped() const;
    void newImage(const zv::PlaneData<unsigned char>& image) const;
};

class ZVControlDeviceEvents : public DeviceEvents
{
    Q_OBJECT
public:
    using DeviceEvents::DeviceEvents;

signals:
    void firmwareUpdating(bool updating) const;
    void firmwareLoadingError() const;
    void connectedToDevice(const QString& serialNumber, bool compatible) const;
    void fullTurn() const;
    void armStopped() const;
    void referenceBeamChangeRequested(bool enabled) const;
    void objectBeamChangeRequested(bool enabled) const;
};

class MotorisedStageDeviceEvents : public DeviceEvents
{
    Q_OBJECT
public:
    using DeviceEvents::DeviceEvents;

signals:
    void translationStarted() const;
    void movementStopped() const;
};

} // namespace zv::devices
