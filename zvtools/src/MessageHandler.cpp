/*
 * Passes Qt messages to the Tools log, mapping Qt's message type to a spdlog level; types without
 * a case are logged as info. Empty messages and warnings that start with "Property" are dropped,
 * and a fatal message ends the process after it is logged.
 */
#include "zvtools/MessageHandler.h"

#include <logging/Logger.h>

#include <cstdlib>

namespace zv {

void qMessageOutputHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string text = message.toUtf8().toStdString();
    if (text.empty())
        return;

    const bool located = context.function != nullptr;
    const char* function = located ? context.function : "";
    // A null file name would be invalid as a format argument, so it becomes empty text.
    const char* file = located && context.file ? context.file : "";
    const int line = located ? context.line : -1;

    spdlog::level::level_enum level = spdlog::level::info;
    switch (type) {
    case QtDebugMsg:
        level = spdlog::level::debug;
        break;
    case QtWarningMsg:
        // Qt's property-system chatter would flood the log.
        if (text.starts_with("Property"))
            return;
        level = spdlog::level::warn;
        break;
    case QtCriticalMsg:
        level = spdlog::level::err;
        break;
    case QtFatalMsg:
        level = spdlog::level::critical;
        break;
    default:
        break;
    }
    const auto log = logger::getLogger("Tools");
    log->log(level, "{}:{} {} ({}@{}):{}", ZV_HERE, function, file, line, text);
    if (type == QtFatalMsg) {
        // abort() runs no destructors, so buffered log lines must be flushed first.
        log->flush();
        std::abort();
    }
}

} // namespace zv
