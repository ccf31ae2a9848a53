#pragma once

// The command-line options that the acquisition window library adds to the application's parser:
// "disableVtk" builds the window without the 3D view, "disableUpdate" is accepted (the analysis
// application passes it when it starts the window as a viewer) and read by nobody here.
//
// Main thread only, like the parser.

#include <zvtools/CommandLineArgument.h>

#include <memory>

namespace zv {
class CommandLineParser;
}

namespace zv::sarnikui {

/// True until "disableVtk" is given.
class VtkEnabled : public CommandLineArgument
{
public:
    ~VtkEnabled() override = default;
    QCommandLineOption option() const override;
    /// Ignores value; the flag is false afterwards. Never refuses.
    bool parse(const QString& value) override;
    explicit operator bool() const { return m_value; }

private:
    bool m_value = true;
};

/// True until "disableUpdate" is given.
class CheckForUpdate : public CommandLineArgument
{
public:
    ~CheckForUpdate() override = default;
    QCommandLineOption option() const override;
    bool parse(const QString& value) override;
    explicit operator bool() const { return m_value; }

private:
    bool m_value = true;
};

struct SarnikUIArguments
{
    std::shared_ptr<VtkEnabled> vtkEnabled;
    std::shared_ptr<CheckForUpdate> checkForUpdate;
};

/// Adds both options to parser (the 3D one first); read the values after a successful parse.
SarnikUIArguments registerArguments(CommandLineParser& parser);

} // namespace zv::sarnikui
