#include "hardware/fluo/CoolLEDMockPort.h"

#include <regex>
#include <vector>

namespace zv::devices {

namespace {

const std::regex SET_COMMAND("^CSS(A(?:S|X)(?:N|F)(?:[01]\\d{2}))(?:(B(?:S|X)(?:N|F)(?:[01]\\d{2}))"
                             "(C(?:S|X)(?:N|F)(?:[01]\\d{2})))?$");
const std::regex SELECTED("[A-Z]([A-Z])[A-Z]\\d{3}");

} // namespace

CoolLEDMockPort::CoolLEDMockPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                                 const LineHandler& messageHandler, const LossHandler& disconnection)
    : MockSerialPort(std::move(controller), onOpen, messageHandler, disconnection)
{
}

CoolLEDMockPort::~CoolLEDMockPort() = default;

bool CoolLEDMockPort::open()
{
    if (!MockSerialPort::open())
        return false;
    sendToHost("CoolLED precisExcite");
    sendToHost("Hello, pleased to meet you.");
    return true;
}

std::string CoolLEDMockPort::statusLine() const
{
    const std::lock_guard lock(m_mutex);
    return "CSS" + m_channels[0] + m_channels[1] + m_channels[2];
}

void CoolLEDMockPort::handleCommand(const std::string& command)
{
    if (command == "CSS?") {
        sendToHost(statusLine());
        return;
    }
    if (command == "CSF") {
        std::vector<std::string> reports;
        {
            const std::lock_guard lock(m_mutex);
            for (const auto& channel : m_channels) {
                std::smatch match;
                if (std::regex_match(channel, match, SELECTED) && match[1].str() == "S")
                    reports.push_back("C" + channel.substr(0, 1) + channel.substr(channel.size() - 3) + "F");
            }
        }
        for (const auto& report : reports)
            sendToHost(report);
        sendToHost(statusLine());
        return;
    }
    std::smatch match;
    if (command.size() <= 64 && std::regex_match(command, match, SET_COMMAND)) {
        {
            const std::lock_guard lock(m_mutex);
            m_channels = {match[1].str(), match[2].str(), match[3].str()};
        }
        sendToHost(statusLine());
    }
}

} // namespace zv::devices
