#include "zvtools/AppInfo.h"

#include <foundation/VersionNumber.h>

#include <QCoreApplication>

#ifndef ZV_ORGANIZATION_DOMAIN
#error "ZV_ORGANIZATION_DOMAIN is set by the build"
#endif

namespace zv {

void setupAppInfo(const std::string& applicationName)
{
    QCoreApplication::setApplicationVersion(QString::fromStdString(VersionNumber::currentVersion.str(false)));
    QCoreApplication::setOrganizationName("Quorbel");
    QCoreApplication::setOrganizationDomain(ZV_ORGANIZATION_DOMAIN);
    QCoreApplication::setApplicationName(QString::fromStdString(applicationName));
}

} // namespace zv
