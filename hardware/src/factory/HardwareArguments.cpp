#include "hardware/factory/HardwareArguments.h"

#include "hardware/GlobalInstance.h"
#include "hardware/factory/EmulatedInstrument.h"
#include "hardware/factory/MockCameraController.h"
#include "hardware/factory/MockStagePortController.h"
#include "hardware/serial/MockSerialPortController.h"
#include "hardware/serial/SerialPortEnumerator.h"

#include <zvtools/CommandLineParser.h>
#include <zvtools/TestData.h>

#include <algorithm>
#include <stdexcept>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

constexpr int EMULATED_CAMERA_FRAME_RATE = 1000000;
constexpr double EMULATED_STAGE_SPEED_MM_PER_S = 10.0;
constexpr auto EMULATED_STAGE_COMMAND_LAG = 10ms;

class ZvEmulationModeArgument : public EmulationZvModelArgument
{
public:
    ZvEmulationModeArgument() : EmulationZvModelArgument("zv") {}

    void onParsed(const EmulationZvModel& value) override
    {
        if (value == EmulationZvModel::ON)
            return;
        const ZvModel model = zvModelFromEmulationZvModel(value);
        const auto holograms = std::max<std::uint64_t>(test_data::holostackSize(), 1);
        auto camera =
            std::make_shared<MockCameraController>(static_cast<std::size_t>(holograms), EMULATED_CAMERA_FRAME_RATE);
        registerConnectedCameraControlMock(std::make_shared<MockSerialPortController>(), camera, model);
    }
};

class FluoEmulationModeArgument : public EmulationModeArgument
{
public:
    FluoEmulationModeArgument() : EmulationModeArgument("fluo") {}

    void onParsed(const EmulationMode& value) override
    {
        if (value == EmulationMode::MOCK)
            registerFluoDeviceSerialMock(std::make_shared<MockSerialPortController>());
    }
};

class StageEmulationModeArgument : public EmulationModeArgument
{
public:
    StageEmulationModeArgument() : EmulationModeArgument("stage") {}

    void onParsed(const EmulationMode& value) override
    {
        if (value == EmulationMode::MOCK)
            registerMotorisedStageSerialMock(std::make_shared<MockStagePortController>(
                MockStagePortController::Speed(EMULATED_STAGE_SPEED_MM_PER_S), EMULATED_STAGE_COMMAND_LAG));
    }
};

GlobalInstance<HardwareArguments>& holder()
{
    static GlobalInstance<HardwareArguments> instance;
    return instance;
}

} // namespace

HardwareArguments::HardwareArguments()
    : m_zvEmulation(std::make_shared<ZvEmulationModeArgument>()),
      m_fluoEmulation(std::make_shared<FluoEmulationModeArgument>()),
      m_stageEmulation(std::make_shared<StageEmulationModeArgument>()),
      m_zvSerialVerbosity(std::make_shared<SerialVerbosityArgument>("zv")),
      m_fluoSerialVerbosity(std::make_shared<SerialVerbosityArgument>("fluo")),
      m_stageSerialVerbosity(std::make_shared<SerialVerbosityArgument>("stage")),
      m_allowAllModels(std::make_shared<AllowAllModelsArgument>()),
      m_configPath(std::make_shared<ConfigPathArgument>()), m_appConfigPath(std::make_shared<AppConfigPathArgument>())
{
}

HardwareArguments::~HardwareArguments() = default;

HardwareArguments& HardwareArguments::instance()
{
    return holder().get([] { return std::make_unique<HardwareArguments>(); });
}

EmulationZvModelArgument& HardwareArguments::zvEmulation()
{
    return *m_zvEmulation;
}

EmulationModeArgument& HardwareArguments::fluoEmulation()
{
    return *m_fluoEmulation;
}

EmulationModeArgument& HardwareArguments::stageEmulation()
{
    return *m_stageEmulation;
}

SerialVerbosityArgument& HardwareArguments::zvSerialVerbosity()
{
    return *m_zvSerialVerbosity;
}

SerialVerbosityArgument& HardwareArguments::fluoSerialVerbosity()
{
    return *m_fluoSerialVerbosity;
}

SerialVerbosityArgument& HardwareArguments::stageSerialVerbosity()
{
    return *m_stageSerialVerbosity;
}

AllowAllModelsArgument HardwareArguments::allowAllModels()
{
    return *m_allowAllModels;
}

ConfigPathArgument& HardwareArguments::configPath()
{
    return *m_configPath;
}

AppConfigPathArgument& HardwareArguments::appConfigPath()
{
    return *m_appConfigPath;
}

std::vector<std::shared_ptr<CommandLineArgument>> HardwareArguments::arguments() const
{
    return {m_zvEmulation,          m_fluoEmulation,  m_stageEmulation, m_zvSerialVerbosity, m_fluoSerialVerbosity,
            m_stageSerialVerbosity, m_allowAllModels, m_configPath,     m_appConfigPath};
}

IHardwareArguments& registerArguments(CommandLineParser& parser)
{
    HardwareArguments& arguments = HardwareArguments::instance();
    parser.addArguments(arguments.arguments());
    return arguments;
}

void registerGlobalObjects(HardwareArguments& arguments, SerialPortEnumerator& enumerator)
{
    // Both are checked before either is installed: a refusal must not leave the caller's
    // arguments behind as the process-wide ones once the caller has destroyed them.
    const auto refuse = [](const std::string& name) {
        throw std::logic_error("You're trying to register a test " + name
                               + " when the default one was already created");
    };
    if (const auto* held = holder().held(); held != nullptr && held != &arguments)
        refuse("HardwareArguments");
    if (const auto* held = SerialPortEnumerator::existingInstance(); held != nullptr && held != &enumerator)
        refuse("SerialPortEnumerator");
    holder().set(arguments, "HardwareArguments");
    SerialPortEnumerator::setInstance(enumerator);
}

} // namespace zv::devices
