#pragma once

// The stage controller emulated behind an emulated serial port. It answers every command the
// stage transactions send, in the controller's line formats and axis exchange, after the
// controller's command lag; the motion itself lives in the shared MockStagePortController. A
// command it does not know fails the write (zv::RuntimeError, logged).
//
// Threads: handleCommand runs (and waits out the lag) on the writing thread; the replies are
// delivered by the port's worker.

#include <hardware/serial/MockSerialPort.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices {

class MockStagePortController;

class PriorMockPort : public MockSerialPort
{
public:
    PriorMockPort(std::shared_ptr<MockStagePortController> controller, const OnOpen& onOpen,
                  const LineHandler& messageHandler, const LossHandler& disconnection);
    ~PriorMockPort() override;

    std::string description() const override { return "Fake Prior"; }

protected:
    void handleCommand(const std::string& command) override;

private:
    using Handler = std::function<std::vector<std::string>(const std::smatch& match)>;

    std::vector<std::string> move(const std::smatch& match);

    std::shared_ptr<MockStagePortController> m_stage;
    std::vector<std::pair<std::regex, Handler>> m_table;
};

} // namespace zv::devices
