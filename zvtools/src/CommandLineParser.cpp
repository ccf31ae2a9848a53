#include "zvtools/CommandLineParser.h"

#include <logging/Logger.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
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

/// The width of a terminal line the help fills.
constexpr int HELP_WIDTH = 79;
/// Where descriptions start; names longer than this leave their description to the next line.
constexpr int DESCRIPTION_COLUMN = 34;

/// "-u, --frontendUrl <frontendUrl>": every name of the option, then its value.
QString namesOf(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QStringLiteral(" <") + option.valueName() + QLatin1Char('>');
    return text;
}

/// The words of text in lines of at most width characters (a longer word has a line of its own).
QStringList wrapped(const QString& text, int width)
{
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

/// One entry of the help: its names whole, its description in the column beside them (under
/// them when they reach into it), wrapped at words within the line's width.
QString helpEntry(const QString& names, const QString& description)
{
    const QString indent(DESCRIPTION_COLUMN, QLatin1Char(' '));
    QString text = QStringLiteral("  ") + names;
    const QStringList lines = wrapped(description, HELP_WIDTH - DESCRIPTION_COLUMN);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == 0 && text.size() < DESCRIPTION_COLUMN - 1)
            text += QString(DESCRIPTION_COLUMN - text.size(), QLatin1Char(' ')) + lines[i];
        else
            text += QLatin1Char('\n') + indent + lines[i];
    }
    return text + QLatin1Char('\n');
}

} // namespace

struct CommandLineParser::Private
{
    std::vector<std::shared_ptr<CommandLineArgument>> arguments;
    /// Descriptions the program gives in place of the options' own, by the option's first name.
    std::vector<std::pair<QString, QString>> descriptions;
    ParseState state = ParseState::NotParsed;

    QString descriptionOf(const QCommandLineOption& option) const
    {
        const QString name = option.names().value(0);
        const auto own = std::find_if(descriptions.begin(), descriptions.end(),
                                      [&](const auto& entry) { return entry.first == name; });
        return own == descriptions.end() ? option.description() : own->second;
    }

    QString helpText(const QString& program, const QCommandLineOption& help) const
    {
        QString usage = QStringLiteral("Usage: ") + program + QStringLiteral(" [options]");
        QString options;
        QString positional;
        for (const auto& argument : arguments) {
            const QCommandLineOption option = argument->option();
            const QString name = option.names().value(0);
            if (argument->isPositional()) {
                // The syntax the argument gives ("[file]" for one that may be left out).
                usage += QLatin1Char(' ') + (option.valueName().isEmpty() ? name : option.valueName());
                positional += helpEntry(name, descriptionOf(option));
            } else {
                options += helpEntry(namesOf(option), descriptionOf(option));
            }
        }
        options += helpEntry(namesOf(help), help.description());
        QString text = usage + QLatin1Char('\n') + qAppName() + QStringLiteral("\n\nOptions:\n") + options;
        if (!positional.isEmpty())
            text += QStringLiteral("\nArguments:\n") + positional;
        return text;
    }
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

void CommandLineParser::removeArgument(const QString& name)
{
    std::erase_if(d->arguments, [&](const auto& argument) { return argument->option().names().contains(name); });
}

void CommandLineParser::describeArgument(const QString& name, const QString& description)
{
    std::erase_if(d->descriptions, [&](const auto& entry) { return entry.first == name; });
    d->descriptions.emplace_back(name, description);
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

    // Help as this parser prints it: no Qt-specific help beside it that the program would not show.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    qtParser.addOption(help);

    if (!qtParser.parse(arguments)) {
        log->critical("{}:{} {}", ZV_HERE, qtParser.errorText().toStdString());
        d->state = ParseState::Failed;
        return false;
    }

    if (qtParser.isSet(help)) {
        // What a user asks for on a terminal: the usage on standard output, nothing started.
        const QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
        std::fputs(d->helpText(program, help).toLocal8Bit().constData(), stdout);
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
