#pragma once

// Whether the LED light source or the stage is real or emulated: the option "fluo" or "stage"
// ("ON", "MOCK", "OFF"). MOCK installs the emulated device as soon as the option is parsed; ON and
// OFF install nothing, so that the device factories look for the real device.
//
// Written while the command line is parsed (main thread), before any device exists.

#include <zvtools/CommandLineArgument.h>

#include <QString>

namespace zv::devices {

enum class EmulationMode : int
{
    OFF = 0,
    ON = 1,
    MOCK = 2,
};

class EmulationModeArgument : public zv::CommandLineArgument
{
public:
    explicit EmulationModeArgument(const QString& optionName);

    QCommandLineOption option() const override;
    /// "ON", "MOCK" or "OFF" exactly; anything else is refused and leaves the value unchanged.
    /// Every accepted value is handed to onParsed.
    bool parse(const QString& value) override;
    /// Installs what value asks for.
    virtual void onParsed(const EmulationMode& value) = 0;

    operator EmulationMode() const { return m_value; }

private:
    QString m_optionName;
    EmulationMode m_value = EmulationMode::ON;
};

} // namespace zv::devices
