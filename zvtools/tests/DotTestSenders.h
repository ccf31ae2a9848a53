#pragma once

// Signal senders whose class names look like those of the device and acquisition libraries,
// so that the graph text shows what the prettifier makes of them.

#include <QObject>

namespace zv::devices::state {
class Foo : public QObject
{
    Q_OBJECT
signals:
    void done();
};
} // namespace zv::devices::state

namespace zv::devices {
class Morvane_P : public QObject
{
    Q_OBJECT
signals:
    void ready();
};

class MorvaneImpl : public QObject
{
    Q_OBJECT
signals:
    void ready();
};
} // namespace zv::devices

namespace zv::test {
class Sender : public QObject
{
    Q_OBJECT
signals:
    void go();
    void stop(int code);
};
} // namespace zv::test
