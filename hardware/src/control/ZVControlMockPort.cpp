#include "hardware/control/ZVControlMockPort.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommandTable.h"
#include "hardware/serial/SerialPortEnumerator.h"

#include <foundation/VersionNumber.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstdlib>
#include <stdexcept>

namespace zv::devices {

namespace {

constexpr std::int64_t READY_DELAY_MS = 5;
constexpr std::int64_t FULL_TURN_MS = 3;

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
    : MockSerialPort(std::move(controller), onOpen, lineHandler, lossHandler), m_autofocus(hasHardwareAutofocus(model)),
      m_welcome(welcomeBlock(model))
{
}

ZVControlMockPort::~ZVControlMockPort()
{
    if (m_destructionCallback)
        m_destructionCallback();
    // The full-turn ticks run on the worker and touch this object: it stops first.
    stopWorker();
    m_armRotationCallback = nullptr;
    m_destructionCallback = nullptr;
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
    const auto* entry = matchControlCommand(command, m_autofocus);
    if (entry == nullptr) {
        logger::getLogger("Hardware")->critical("{}:{} Missing reply for request [{}]", ZV_HERE, command);
        throw std::logic_error(command);
    }
    switch (entry->reply) {
    case ControlReply::Echo:
        sendToHost(command);
        break;
    case ControlReply::Welcome:
        sendToHost(m_welcome);
        break;
    default:
        sendToHost(controlReplyLines(entry->reply));
        break;
    }
    if (entry->id == ControlCommandId::ArmRotation || entry->id == ControlCommandId::ArmHome) {
        m_rotating =
            entry->id == ControlCommandId::ArmRotation && std::atoi(command.c_str() + entry->words.size()) != 0;
        if (m_armRotationCallback)
            m_armRotationCallback(m_rotating);
        if (m_rotating)
            postFullTurn();
    }
    // The handshake's echo is not a command of the unit's.
    if (entry->id != ControlCommandId::Handshake)
        accepted(command);
}

void registerZVControlSerialMock(ZvModel model, std::shared_ptr<MockSerialPortController> controller,
                                 const MockSerialPort::OnOpen& onOpen)
{
    SerialPortEnumerator::instance().registerMockPort(
        {ZV_CONTROL_MOCK_PORT, L"3D MORVANE", L"Bus does not matter"},
        [model, controller = std::move(controller), onOpen](const SerialPortOptions&, const LineHandler& lines,
                                                            const LossHandler& loss) {
            return std::make_unique<ZVControlMockPort>(controller, onOpen, lines, loss, model);
        });
}

} // namespace zv::devices
