// A process of the single-instance tests: SingleApplicationProbe <application> <kind>
//   kind "exit": says "primary" or "secondary" and ends;
//   kind "hold": says which, then runs until its standard input closes, saying
//                "instance started <data>" for every later instance;
//   kind "die": says which, then kills itself (its lock is left behind);
//   kind "only": as "exit", but a secondary is not allowed to run (it says "running" if it does).

#include <singleapplication/SingleApplication.h>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string kind = argv[2];
    QCoreApplication::setApplicationName(QString::fromUtf8(argv[1]));
    SingleApplication app(argc, argv, kind != "only", SingleApplication::Mode::User, 1000, "probe");
    std::printf("%s\n", app.isPrimary() ? "primary" : "secondary");
    std::fflush(stdout);
    if (kind == "only")
        std::printf("running\n");
    if (kind == "die")
        std::raise(SIGKILL);
    if (kind != "hold")
        return 0;

    QObject::connect(&app, &SingleApplication::instanceStarted, [](const QByteArray& data) {
        std::printf("instance started %s\n", data.constData());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
