#include "Application.h"

#include <QCoreApplication>

namespace zv::testsupport {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "python";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace zv::testsupport
