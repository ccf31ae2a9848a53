#pragma once

// How much serial traffic a serial device logs, chosen by the option "<prefix>_log".
// Written while the command line is parsed, before any device exists; read when a device is built.

#include <zvtools/CommandLineArgument.h>

#include <QString>

namespace zv::devices {

class SerialVerbosityArgument : public zv::CommandLineArgument
{
public:
    enum Level
    {
        Default = 0,       // nothing extra
        Transmissions = 1, // every enqueue, send and receive
        Timings = 2,       // also reply timings
    };

    explicit SerialVerbosityArgument(const QString& prefix);

    QCommandLineOption option() const override;
    /// "0", "1" or "2"; anything else is refused and leaves the level unchanged.
    bool parse(const QString& value) override;

    operator Level() const { return m_level; }

private:
    QString m_prefix;
    Level m_level = Default;
};

} // namespace zv::devices
