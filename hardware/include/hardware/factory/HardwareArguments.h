#pragma once

// The hardware library's nine command-line options, held by one process-wide object: the
// emulation of the control unit, the LED light source and the stage, their serial log verbosity,
// whether every microscope model is accepted, and the two configuration files. Parsing an
// emulation option installs the emulated devices at once (see EmulatedInstrument.h), so that the
// device factories find them later like real hardware.
//
// Threads: instance() may be called from any thread (one-time creation). The arguments are written
// only while the command line is parsed, before any device exists; later reads are not locked.

#include <hardware/factory/AllowAllModelsArgument.h>
#include <hardware/factory/ConfigPathArgument.h>
#include <hardware/factory/EmulationModeArgument.h>
#include <hardware/factory/EmulationZvModelArgument.h>
#include <hardware/serial/SerialVerbosityArgument.h>

#include <memory>
#include <vector>

namespace zv {
class CommandLineParser;
}

namespace zv::devices {

class SerialPortEnumerator;

class IHardwareArguments
{
public:
    virtual ~IHardwareArguments() = default;

    virtual EmulationZvModelArgument& zvEmulation() = 0;
    virtual EmulationModeArgument& fluoEmulation() = 0;
    virtual EmulationModeArgument& stageEmulation() = 0;
    virtual SerialVerbosityArgument& zvSerialVerbosity() = 0;
    virtual SerialVerbosityArgument& fluoSerialVerbosity() = 0;
    virtual SerialVerbosityArgument& stageSerialVerbosity() = 0;
    /// A copy: changing it leaves the stored flag as it is.
    virtual AllowAllModelsArgument allowAllModels() = 0;
    virtual ConfigPathArgument& configPath() = 0;
    virtual AppConfigPathArgument& appConfigPath() = 0;
};

class HardwareArguments : public IHardwareArguments
{
public:
    HardwareArguments();
    ~HardwareArguments() override;
    HardwareArguments(const HardwareArguments&) = delete;
    HardwareArguments& operator=(const HardwareArguments&) = delete;

    /// The process-wide set: created on first use unless registerGlobalObjects installed one.
    static HardwareArguments& instance();

    EmulationZvModelArgument& zvEmulation() override;
    EmulationModeArgument& fluoEmulation() override;
    EmulationModeArgument& stageEmulation() override;
    SerialVerbosityArgument& zvSerialVerbosity() override;
    SerialVerbosityArgument& fluoSerialVerbosity() override;
    SerialVerbosityArgument& stageSerialVerbosity() override;
    AllowAllModelsArgument allowAllModels() override;
    ConfigPathArgument& configPath() override;
    AppConfigPathArgument& appConfigPath() override;

    /// The nine arguments in the order above, shared with the parsers they are added to.
    std::vector<std::shared_ptr<zv::CommandLineArgument>> arguments() const;

private:
    std::shared_ptr<EmulationZvModelArgument> m_zvEmulation;
    std::shared_ptr<EmulationModeArgument> m_fluoEmulation;
    std::shared_ptr<EmulationModeArgument> m_stageEmulation;
    std::shared_ptr<SerialVerbosityArgument> m_zvSerialVerbosity;
    std::shared_ptr<SerialVerbosityArgument> m_fluoSerialVerbosity;
    std::shared_ptr<SerialVerbosityArgument> m_stageSerialVerbosity;
    std::shared_ptr<AllowAllModelsArgument> m_allowAllModels;
    std::shared_ptr<ConfigPathArgument> m_configPath;
    std::shared_ptr<AppConfigPathArgument> m_appConfigPath;
};

/// Adds the nine arguments of HardwareArguments::instance() to parser, in the order above, and
/// returns the instance. A second parser gets the same argument objects.
IHardwareArguments& registerArguments(zv::CommandLineParser& parser);

/// Installs arguments and enumerator, owned by the caller, as the process-wide instances. Throws
/// std::logic_error "You're trying to register a test HardwareArguments when the default one was
/// already created" (or SerialPortEnumerator) when another one is already in use.
void registerGlobalObjects(HardwareArguments& arguments, SerialPortEnumerator& enumerator);

} // namespace zv::devices
