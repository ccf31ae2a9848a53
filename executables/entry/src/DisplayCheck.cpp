/*
 * Decides from the arguments and the environment whether a start can reach a display, and words
 * the refusal when it cannot. A display that is named but does not answer shows only later, and a
 * Qt message handler catches it then. That handler is a plain function, so the program's name and
 * the handler it replaced reach it through two function-local statics.
 */
#include <appentry/DisplayCheck.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zv::app {
namespace {

std::string& programName()
{
    static std::string name;
    return name;
}

QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

/// Qt's lines on the way to its abort: the display it could not connect to, the plugin it could
/// not load.
bool aboutThePlatform(const QMessageLogContext& context, const QString& message)
{
    // Six characters are compared as a prefix, so "qt.qpa.xcb" counts as well as "qt.qpa". The
    // plugin test below goes by the text alone, whatever the category.
    const bool platformCategory = context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
    return (platformCategory && message.contains(QLatin1String("display"), Qt::CaseInsensitive))
           || message.contains(QLatin1String("platform plugin"));
}

void platformGuard(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (aboutThePlatform(context, message)) {
        if (type != QtFatalMsg)
            return;
        const std::string line = unreachableDisplay(programName()) + "\n";
        std::fputs(line.c_str(), stderr);
        // std::_Exit need not flush stdio buffers, so the line is pushed out here.
        std::fflush(stderr);
        // Nothing of the application exists yet: no destructor has anything to do.
        std::_Exit(1);
    }
    if (previousHandler() != nullptr) {
        previousHandler()(type, context, message);
        return;
    }
    // Qt's default output, which a handler of its own replaces.
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

std::string displayName()
{
    const QByteArray display = qgetenv("DISPLAY");
    return display.isEmpty() ? std::string() : display.toStdString();
}

} // namespace

bool asksForHelp(int argc, char** argv)
{
    // Index 0 is the program's name. Whole arguments are compared: "-- --help" gives false, and so
    // does "--helper".
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            return false;
        if (argument == "-h" || argument == "--help")
            return true;
    }
    return false;
}

std::optional<std::string> missingDisplay(const std::string& program)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // "offscreen" leaves here without a look at DISPLAY; an unset or empty value, "xcb" or
    // "xcb:..." goes on to the test below.
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return std::nullopt;
    if (!displayName().empty())
        return std::nullopt;
    return program
           + " cannot start: no display is set (DISPLAY is empty); start it in a graphical session, or ask "
             "for its usage with --help.";
}

std::string unreachableDisplay(const std::string& program)
{
    const std::string display = displayName();
    if (display.empty())
        return program + " cannot start: no display could be opened (DISPLAY is empty).";
    return program + " cannot start: the display \"" + display + "\" cannot be opened.";
}

void endQuietlyWithoutPlatform(const std::string& program)
{
    programName() = program;
    // To be done once: a second call would store platformGuard as its own predecessor, and it
    // would then call itself without end.
    previousHandler() = qInstallMessageHandler(&platformGuard);
}

} // namespace zv::app
