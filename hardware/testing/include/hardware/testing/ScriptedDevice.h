#pragma once

// A device without hardware for life-cycle tests: records the operations its life cycle calls
// (plain fields a test reads and sets) and answers start as told.
//
// Threads: lives on the test's thread, with the state machine.

#include <hardware/GenericDevice.h>

#include <QString>
#include <QStringList>

namespace zv::devices::testing {

class ScriptedDevice : public GenericDevice
{
    Q_OBJECT
public:
    /// Every life-cycle call, by name, in order.
    QStringList calls;
    /// How many of the next start calls answer connectionFailed (then start answers connected).
    int failingStarts = 0;
    /// Whether start answers at all (false: the test emits the answer).
    bool answerStart = false;

    void start() override;
    void initialise() override { calls << "initialise"; }
    void checkConfiguration() override { calls << "checkConfiguration"; }
    void configure() override { calls << "configure"; }
    void disconnectDevice() override { calls << "disconnectDevice"; }
    void stop() override { calls << "stop"; }
    void setReadyCheck(std::function<bool()> readyCheck) override { m_readyCheck = std::move(readyCheck); }
    bool isReady() const override { return m_readyCheck && m_readyCheck(); }

private:
    std::function<bool()> m_readyCheck;
};

} // namespace zv::devices::testing
