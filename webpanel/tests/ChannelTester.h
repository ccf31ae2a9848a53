#pragma once

// An object published on the channel in the tests: one slot that answers, one that throws.

#include <webpanel/SlotGuard.h>

#include <logging/Logger.h>

#include <QObject>

#include <stdexcept>

namespace zv::webpanel::test {

class ChannelTester : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    int add(int a, int b) { return a + b; }
    int failing()
    {
        return guardSlot(
            ZV_HERE, "failing", []() -> int { throw std::runtime_error("the tester always fails"); }, -1);
    }
};

} // namespace zv::webpanel::test
