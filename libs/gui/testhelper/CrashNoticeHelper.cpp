// A process without an application object that shows the crash notice. Its own thread waits until
// the notice has built its application object, then hands the modal driver to the GUI thread,
// which answers the notice with OK. What the notice showed goes to stdout, one "key: value" line
// each, and its picture to the PNG file named by the first argument.

#include <gui/CrashNotice.h>
#include <testsupport/ModalDriver.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

std::promise<void> applicationBuilt;
// Set before the answering thread starts; read on the GUI thread.
QString picture;

void announceApplication()
{
    applicationBuilt.set_value();
}

void print(const char* key, const QString& value)
{
    QString flat = value;
    flat.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s: %s\n", key, flat.toUtf8().constData());
}

void report(const zv::test::ModalRecord& record)
{
    print("class", record.className);
    print("text", record.text);
    print("informative", record.informativeText);
    print("icon", QString::number(record.icon));
    print("buttons", record.buttons.join(QLatin1Char(',')));
    print("flags", QString::number(static_cast<unsigned>(record.windowFlags.toInt()), 16));
    print("modality", QString::number(static_cast<int>(record.modality)));
    print("answered", record.answered ? QStringLiteral("yes") : QStringLiteral("no"));
    std::fflush(stdout);
    if (!record.answered) {
        print("problem", record.problem);
        std::fflush(stdout);
        std::_Exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    picture = QString::fromLocal8Bit(argv[1]);
    qAddPreRoutine(announceApplication);
    std::thread answerer([] {
        if (applicationBuilt.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "the notice built no application object\n");
            std::_Exit(4);
        }
        // Queued: it runs on the GUI thread once the notice's event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                auto* driver = new zv::test::ModalDriver(std::chrono::seconds(30), QCoreApplication::instance());
                driver->onHandled(report);
                zv::test::ModalAnswer answer;
                answer.button = QStringLiteral("OK");
                answer.inspect = [](QWidget* notice) { notice->grab().save(picture, "PNG"); };
                driver->answerNext(std::move(answer));
            },
            Qt::QueuedConnection);
    });
    zv::gui::notifyCrashToUser(argc, argv);
    answerer.join();
    std::printf("returned: %s\n", QCoreApplication::instance() ? "application left" : "application gone");
    return 0;
}
