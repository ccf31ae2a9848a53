#pragma once

// One option of an executable's command line. Libraries derive their options from it and
// register them with a CommandLineParser, which alone asks for the option and hands the value.

#include <QCommandLineOption>
#include <QString>

namespace zv {

class CommandLineParser;

class CommandLineArgument
{
public:
    CommandLineArgument() = default;
    CommandLineArgument(const CommandLineArgument&) {}
    CommandLineArgument& operator=(const CommandLineArgument&) { return *this; }
    virtual ~CommandLineArgument() = default;

    /// Names, description, value name and default value.
    virtual QCommandLineOption option() const = 0;
    virtual bool isPositional() const { return false; }
    /// Takes the value found on the command line; false when it is not acceptable.
    virtual bool parse(const QString& value) = 0;
};

} // namespace zv
