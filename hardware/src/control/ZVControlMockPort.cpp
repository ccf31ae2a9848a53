#include "hardware/control/ZVControlMockPort.h"

#include "hardware/LogAndThrow.h"
#include "hardware/serial/SerialPortEnumerator.h"

#include <foundation/VersionNumber.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstdlib>
#include <stdexcept>

namespace zv::devices {

namespace {

constexpr int PORT_NUMBER = 63;
constexpr std::int64_t READY_DELAY_MS = 5;
constexpr std::int64_t FULL_TURN_MS = 3;
const std::string FREE_ROTATION = "MOT FREE 1 ";
const std::string ARM_HOME = "MOT HOME 1 ";

std::regex joined(const std::vector<std::string>& patterns)
{
    std::string expression = "^(?:";
    for (std::size_t at = 0; at < patterns.size(); ++at)
        expression += (at > 0 ? "|" : "") + patterns[at];
    return std::regex(expression + ")$");
}

std::vector<std::string> welcomeBlock(ZvModel model)
{
    const auto& firmware = VersionNumber::firmwareVersion;
    const std::string version = std::to_string(firmware.value(VersionNumber::Major)) + "."
                                + std::to_string(firmware.value(VersionNumber::Minor)) + "."
                                + std::to_string(firmware.value(VersionNumber::Patch));
    return {"WBEG",
            "FW " + version,
            "EV 02",
            "LR 126",
            "LM 127",
            "SN " + mockSerialNumber(),
            "CM " + firmwareModelId(model),
            "WEND"};
}

} // namespace

ZVControlMockPort::ZVControlMockPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                                     const LineHandler& lineHandler, const LossHandler& lossHandler, ZvModel model)
    : MockSerialPort(std::move(controller), onOpen, lineHandler, lossHandler)
{
    const bool autofocus = hasHardwareAutofocus(model);
    // Lines the unit takes without a word.
    m_replies.emplace_back(joined({"MEMS OBST -?\\d+ -?\\d+ -?\\d+", "MEMS BM .+", "WL BURST",
                                   "EREV SET -?\\d+ -?\\d+ -?\\d+", "SN SET(?: -?\\d+){8}BSN", "ZVMODEL SET .+"}),
                           std::vector<std::string>{});
    std::vector<std::string> acknowledged{"PK SET \\d+",
                                          "WL [01]",
                                          "FLUO .+",
                                          "FT SET \\d+",
                                          "MEMS FOU .+",
                                          "MEMS XY .+",
                                          "MEMS AUX [0-3] -?\\d+ -?\\d+",
                                          "OPD TRA .+",
                                          "OPD LUT .+",
                                          "LSR RI RES SET .+",
                                          "LSR RI RES TMP SET .+",
                                          "LSR RI MOD SET \\d+",
                                          "TRG -?\\d+ -?\\d+ -?\\d+",
                                          "RESET"};
    if (autofocus) {
        acknowledged.emplace_back("LSR AF RES SET .+");
        acknowledged.emplace_back("MEMS AUX [4-5] -?\\d+ -?\\d+");
    }
    m_replies.emplace_back(joined(acknowledged), std::vector<std::string>{"OK"});
    m_replies.emplace_back(std::regex("^REQWM$"), welcomeBlock(model));
    m_replies.emplace_back(std::regex("^PINGHOST$"), std::vector<std::string>{"ZV_PING"});
    m_replies.emplace_back(joined({"MOT HOME 2 -?\\d+", "OPD MV .+"}), std::vector<std::string>{"OK", "PK2"});
    m_replies.emplace_back(std::regex("^LSR 0$"), std::vector<std::string>{"LSRoff"});
    m_replies.emplace_back(std::regex("^LSR RI 1$"), std::vector<std::string>{"LSRon"});
    if (autofocus)
        m_replies.emplace_back(std::regex("^LSR AF 1$"), std::vector<std::string>{"LSRon"});
}

ZVControlMockPort::~ZVControlMockPort()
{
    if (m_destructionCallback)
        m_destructionCallback();
    // The full-turn ticks run on the worker and touch this object: it stops first.
    stopWorker();
    m_armRotationCallback = nullptr;
    m_destructionCallback = nullptr;
    m_replies.clear();
}

bool ZVControlMockPort::open()
{
    if (!MockSerialPort::open())
        return false;
    sendToHost("PK");
    sendToHost("PK2");
    postDelayed(READY_DELAY_MS, [this] { sendToHost("READY"); });
    return true;
}

void ZVControlMockPort::setFullTurnPaused(bool paused)
{
    if (m_paused.exchange(paused) != paused)
        postFullTurn();
}

void ZVControlMockPort::setArmRotationCallback(std::function<void(bool)> callback)
{
    m_armRotationCallback = std::move(callback);
}

void ZVControlMockPort::setDestructionCallback(std::function<void()> callback)
{
    if (m_destructionCallback && callback)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Multiple destuction callbacks not supported");
    m_destructionCallback = std::move(callback);
}

void ZVControlMockPort::sendPositionFound()
{
    sendToHost("POS FND");
}

void ZVControlMockPort::postFullTurn()
{
    if (!m_rotating || m_paused)
        return;
    sendPositionFound();
    postDelayed(FULL_TURN_MS, [this] { postFullTurn(); });
}

void ZVControlMockPort::accepted(const std::string& command)
{
    if (auto* observer = dynamic_cast<IControlUnitObserver*>(&controller()))
        observer->commandAccepted(command);
}

void ZVControlMockPort::handleCommand(const std::string& command)
{
    if (command.rfind("HS ", 0) == 0) {
        sendToHost(command);
        return;
    }
    if (command.rfind(FREE_ROTATION, 0) == 0) {
        sendToHost("OK");
        m_rotating = std::atoi(command.c_str() + FREE_ROTATION.size()) != 0;
        if (m_armRotationCallback)
            m_armRotationCallback(m_rotating);
        postFullTurn();
        accepted(command);
        return;
    }
    if (command.rfind(ARM_HOME, 0) == 0) {
        sendToHost(std::vector<std::string>{"OK", "PK"});
        m_rotating = false;
        if (m_armRotationCallback)
            m_armRotationCallback(false);
        accepted(command);
        return;
    }
    for (const auto& [expression, replies] : m_replies) {
        if (std::regex_match(command, expression)) {
            sendToHost(replies);
            accepted(command);
            return;
        }
    }
    logger::getLogger("Hardware")->critical("{}:{} Missing reply for request [{}]", ZV_HERE, command);
    throw std::logic_error(command);
}

void registerZVControlSerialMock(ZvModel model, std::shared_ptr<MockSerialPortController> controller,
                                 const MockSerialPort::OnOpen& onOpen)
{
    SerialPortEnumerator::instance().registerMockPort(
        {PORT_NUMBER, L"3D MORVANE", L"Bus does not matter"},
        [model, controller = std::move(controller), onOpen](const SerialPortOptions&, const LineHandler& lines,
                                                            const LossHandler& loss) {
            return std::make_unique<ZVControlMockPort>(controller, onOpen, lines, loss, model);
        });
}

} // namespace zv::devices
