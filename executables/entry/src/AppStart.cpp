/*
 * Sets up and winds down process-wide state around an application's body (environment, global
 * locale, Qt's message handler, logger), so the order of the calls matters.
 */
#include <appentry/AppStart.h>

#include <definitions/sarnik/zv_paths.h>
#include <gui/QLoggerWidget.h>
#include <logging/Logger.h>
#include <processing/backend/ComputeSetup.h>
#include <zvtools/MessageHandler.h>

#include <QCoreApplication>

#include <boost/locale/generator.hpp>

#include <cstdlib>
#include <ctime>
#include <locale>

#include <unistd.h>

namespace zv::app {

void ensurePassiveOpenMpWaits(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr)
        return;
    // The variable also ends the restart: the new image finds it set and returns above. execv
    // comes back only when it fails, and the program then runs on.
    if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
}

void startLogging(const LoggingStart& start)
{
    logger::init();
    QLoggerWidget::loadLoggerLevelsFromRegistry();
    std::locale::global(boost::locale::generator()(""));
    boost::filesystem::path::imbue(std::locale());
    setupStandardFolders(start.withAnalytics);
    logger::writeToFile(start.logFile);
    logger::getLogger(start.loggerName)
        ->info("{}:{} {} version {}", ZV_HERE, start.versionName, QCoreApplication::applicationVersion().toStdString());
    qInstallMessageHandler(qMessageOutputHandler);
}

void startCompute(const std::string& loggerName)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    processing::setupCompute(loggerName);
}

void stopLogging()
{
    logger::flush();
    // Taken back before the reset, so that a late message of Qt is not sent to a logger that has
    // ended.
    qInstallMessageHandler(nullptr);
    logger::reset();
}

} // namespace zv::app
