#pragma once

// The handlers of the lines the control unit sends unasked, each built with what it notifies.
// They run on the serial device's worker thread.

#include <hardware/control/ReplyHandler.h>

#include <functional>

namespace zv::devices {

class ZVControlArm;
class ZVControlMEMS;
class ZVControlOPD;

/// "READY": the unit is ready; the owner's function runs.
class ReadyMessageReceived : public ReplyHandler
{
public:
    explicit ReadyMessageReceived(std::function<void()> onReady);
    std::string pattern() override { return "READY"; }
    void handle(const std::smatch& match) override;

private:
    std::function<void()> m_onReady;
};

/// "PK": the arm stands at its target.
class ArmParked : public ReplyHandler
{
public:
    explicit ArmParked(ZVControlArm& arm) : m_arm(arm) {}
    std::string pattern() override { return "PK"; }
    void handle(const std::smatch& match) override;

private:
    ZVControlArm& m_arm;
};

/// "POS FND": the turning arm passed its full-turn position.
class FullTurn : public ReplyHandler
{
public:
    explicit FullTurn(ZVControlArm& arm) : m_arm(arm) {}
    std::string pattern() override { return "POS FND"; }
    void handle(const std::smatch& match) override;

private:
    ZVControlArm& m_arm;
};

/// "PK2": the optical-path motor stopped.
class OPDStopped : public ReplyHandler
{
public:
    explicit OPDStopped(ZVControlOPD& opd) : m_opd(opd) {}
    std::string pattern() override { return "PK2"; }
    void handle(const std::smatch& match) override;

private:
    ZVControlOPD& m_opd;
};

/// "MEMS err <id>: <a>, <b>, <c>": a mirror failed. An unknown id raises zv::RuntimeError and
/// records nothing.
class MemsFailure : public ReplyHandler
{
public:
    explicit MemsFailure(ZVControlMEMS& mems) : m_mems(mems) {}
    std::string pattern() override { return "MEMS err (\\d+): (\\d+), (\\d+), (\\d+)"; }
    void handle(const std::smatch& match) override;

private:
    ZVControlMEMS& m_mems;
};

} // namespace zv::devices
