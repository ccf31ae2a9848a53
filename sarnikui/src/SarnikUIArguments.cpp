#include "sarnikui/SarnikUIArguments.h"

#include <zvtools/CommandLineParser.h>

#include <QCommandLineOption>

namespace zv::sarnikui {

namespace {

const QString DISABLE_VTK_OPTION = QStringLiteral("disableVtk");
const QString DISABLE_UPDATE_OPTION = QStringLiteral("disableUpdate");

} // namespace

QCommandLineOption VtkEnabled::option() const
{
    return QCommandLineOption(DISABLE_VTK_OPTION, QStringLiteral("Disables Vtk, default enabled."), QString(),
                              QString());
}

bool VtkEnabled::parse(const QString&)
{
    m_value = false;
    return true;
}

QCommandLineOption CheckForUpdate::option() const
{
    return QCommandLineOption(DISABLE_UPDATE_OPTION, QStringLiteral("Disables online update, default enabled."),
                              QString(), QString());
}

bool CheckForUpdate::parse(const QString&)
{
    m_value = false;
    return true;
}

SarnikUIArguments registerArguments(CommandLineParser& parser)
{
    SarnikUIArguments arguments{std::make_shared<VtkEnabled>(), std::make_shared<CheckForUpdate>()};
    parser.addArgument(arguments.vtkEnabled);
    parser.addArgument(arguments.checkForUpdate);
    return arguments;
}

} // namespace zv::sarnikui
