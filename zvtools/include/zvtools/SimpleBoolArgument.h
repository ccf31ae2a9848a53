#pragma once

#include <zvtools/CommandLineArgument.h>

namespace zv {

/// A flag without a value; each subclass passes its own option name, help text and default.
class SimpleBoolArgument : public CommandLineArgument
{
public:
    SimpleBoolArgument(const SimpleBoolArgument&) = default;
    SimpleBoolArgument(SimpleBoolArgument&&) = default;

    bool value() const { return m_value; }
    explicit operator bool() const { return m_value; }

protected:
    SimpleBoolArgument(QString name, QString description, bool value);

private:
    QCommandLineOption option() const override;
    bool parse(const QString& value) override;

    QString m_name;
    QString m_description;
    bool m_value;
};

} // namespace zv
