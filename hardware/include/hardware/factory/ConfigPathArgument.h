#pragma once

// A configuration file named on the command line: "config" (the microscope configuration) or
// "appConfig" (the application configuration). Only an existing regular file is accepted; a
// refused text is still kept, so that the messages about it can name it, but it does not count as
// a configuration given.
//
// Written while the command line is parsed (main thread); read afterwards.

#include <zvtools/CommandLineArgument.h>

#include <foundation/Path.h>

#include <QString>

namespace zv::devices {

class ConfigPathArgument : public zv::CommandLineArgument
{
public:
    ConfigPathArgument();

    QCommandLineOption option() const override;
    /// Keeps the path in every case; accepts it only when it names an existing regular file.
    bool parse(const QString& value) override;

    /// True when an accepted path was given.
    explicit operator bool() const { return m_accepted && !m_path.asStd().empty(); }
    /// The path last given, accepted or not; empty when none was.
    Path value() const { return m_path; }

protected:
    ConfigPathArgument(QString optionName, QString description);

private:
    QString m_optionName;
    QString m_description;
    Path m_path;
    bool m_accepted = false;
};

class AppConfigPathArgument : public ConfigPathArgument
{
public:
    AppConfigPathArgument();
};

} // namespace zv::devices
