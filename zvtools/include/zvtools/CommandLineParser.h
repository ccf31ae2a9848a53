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
    /// An option the program does not honour, added with the others of its library: it is neither
    /// offered in the help nor accepted (an unknown option then).
    void removeArgument(const QString& name);
    /// The program's own description of an option, in place of its library's in the help (the
    /// values this program honours, say).
    void describeArgument(const QString& name, const QString& description);

    /// Parses the running Qt core application's arguments.
    bool parse();
    /// The first element is the program name. False when the Qt parser or any option refuses, and
    /// when help was asked for ("-h", "--help"): the usage is then printed on standard output, each
    /// option's names whole and its description wrapped at words within 79 columns.
    bool parse(const QStringList& arguments);

    /// 1 after a failed parse, 0 after the help; std::logic_error in any other state.
    int makeExitCode() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv
