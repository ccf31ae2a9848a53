#pragma once

// Builds the executable's command line from the options that the libraries register, hands
// each option its value and turns a failure into the process exit code. Main thread only.

#include <zvtools/CommandLineArgument.h>

#include <QStringList>

#include <memory>
#include <vector>

namespace zv {

class CommandLineParser
{
public:
    CommandLineParser();
    ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    void addArgument(std::shared_ptr<CommandLineArgument> argument);
    void addArguments(const std::vector<std::shared_ptr<CommandLineArgument>>& arguments);

    /// Parses the running Qt core application's arguments.
    bool parse();
    /// The first element is the program name. False when the Qt parser or any option refuses, and
    /// when help was asked for ("-h", "--help"): the usage is then printed on standard output.
    bool parse(const QStringList& arguments);

    /// 1 after a failed parse, 0 after the help; std::logic_error in any other state.
    int makeExitCode() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv
