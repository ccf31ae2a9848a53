#pragma once

// Whether the control unit (and the camera coupled to it) is real or emulated, and which
// microscope model the emulation plays: the option "zv" ("ON", "OFF", "ZVK1", "ZVK2", "ZVK4",
// "ZVK6"). Every value but ON installs the emulation as soon as the option is parsed; OFF plays the
// default model.
//
// Written while the command line is parsed (main thread), before any device exists.

#include <zvtools/CommandLineArgument.h>

#include <definitions/ZvModel.h>

#include <QString>

namespace zv::devices {

enum class EmulationZvModel : int
{
    OFF = 0,
    ON = 1,
    ZVK1 = 2,
    ZVK2 = 3,
    ZVK4 = 4,
    ZVK6 = 5,
};

/// The model an emulation value plays; OFF and ON log (debug) that none was chosen and give ZVK1.
ZvModel zvModelFromEmulationZvModel(EmulationZvModel value);

class EmulationZvModelArgument : public zv::CommandLineArgument
{
public:
    explicit EmulationZvModelArgument(const QString& optionName);

    QCommandLineOption option() const override;
    /// One of the six texts exactly (upper case); anything else is refused and leaves the value
    /// unchanged. Every accepted value is handed to onParsed.
    bool parse(const QString& value) override;
    /// Installs what value asks for.
    virtual void onParsed(const EmulationZvModel& value) = 0;

    operator EmulationZvModel() const { return m_value; }

private:
    QString m_optionName;
    EmulationZvModel m_value = EmulationZvModel::ON;
};

} // namespace zv::devices
