#pragma once

// Sarnik as a real process for the tests, on the applications' shared process support.

#include <appentry/testing/AppProcess.h>

namespace zv::app::test {

class SarnikProcess : public AppProcess
{
public:
    SarnikProcess(const UserHome& home, const QStringList& arguments,
                  const std::map<QString, QString>& environment = {})
        : AppProcess(QStringLiteral(ZV_SARNIK), "Sarnik", home, arguments, environment)
    {
    }
};

} // namespace zv::app::test
