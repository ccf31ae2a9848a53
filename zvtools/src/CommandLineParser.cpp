#include "zvtools/CommandLineParser.h"

#include <logging/Logger.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

namespace zv {

namespace {
enum class ParseState
{
    NotParsed,
    Parsed,
    Failed,
    HelpShown,
};
} // namespace

struct CommandLineParser::Private
{
    std::vector<std::shared_ptr<CommandLineArgument>> arguments;
    ParseState state = ParseState::NotParsed;
};

CommandLineParser::CommandLineParser() : d(std::make_unique<Private>()) {}

CommandLineParser::~CommandLineParser() = default;

void CommandLineParser::addArgument(std::shared_ptr<CommandLineArgument> argument)
{
    d->arguments.push_back(std::move(argument));
}

void CommandLineParser::addArguments(const std::vector<std::shared_ptr<CommandLineArgument>>& arguments)
{
    d->arguments.insert(d->arguments.end(), arguments.begin(), arguments.end());
}

bool CommandLineParser::parse()
{
    return parse(QCoreApplication::arguments());
}

bool CommandLineParser::parse(const QStringList& arguments)
{
    const auto log = logger::getLogger("Tools");
    log->trace("{}:{} arguments: \"{}\"", ZV_HERE, arguments.join(' ').toStdString());

    QCommandLineParser qtParser;
    qtParser.setApplicationDescription(qAppName());
    std::vector<QCommandLineOption> options;
    options.reserve(d->arguments.size());
    for (const auto& argument : d->arguments) {
        options.push_back(argument->option());
        const QCommandLineOption& option = options.back();
        if (argument->isPositional())
            qtParser.addPositionalArgument(option.names().value(0), option.description(), option.valueName());
        else
            qtParser.addOption(option);
    }

    const QCommandLineOption help = qtParser.addHelpOption();

    if (!qtParser.parse(arguments)) {
        log->critical("{}:{} {}", ZV_HERE, qtParser.errorText().toStdString());
        d->state = ParseState::Failed;
        return false;
    }

    if (qtParser.isSet(help)) {
        // What a user asks for on a terminal: the usage on standard output, nothing started.
        std::fputs(qtParser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        d->state = ParseState::HelpShown;
        return false;
    }

    d->state = ParseState::Parsed;
    QStringList positional = qtParser.positionalArguments();
    for (std::size_t i = 0; i < d->arguments.size(); ++i) {
        CommandLineArgument& argument = *d->arguments[i];
        if (argument.isPositional()) {
            if (positional.isEmpty())
                continue;
            if (!argument.parse(positional.takeFirst()))
                d->state = ParseState::Failed;
        } else if (qtParser.isSet(options[i])) {
            const QString value = qtParser.value(options[i]);
            if (!argument.parse(value)) {
                d->state = ParseState::Failed;
                log->critical("{}:{} Wrong argument value: {}", ZV_HERE, value.toStdString());
            }
        }
    }
    return d->state == ParseState::Parsed;
}

int CommandLineParser::makeExitCode() const
{
    switch (d->state) {
    case ParseState::Failed:
        return 1;
    case ParseState::HelpShown:
        return 0;
    case ParseState::NotParsed:
        throw std::logic_error("CommandLineParser::parse not called.");
    case ParseState::Parsed:
        throw std::logic_error("Command line was parsed succesfully.");
    }
    throw std::logic_error("Inconsistent program state.");
}

} // namespace zv
