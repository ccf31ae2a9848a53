#include "testsupport/WaitForFile.h"

#include "testsupport/TemporaryDir.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QTimer>

namespace zv::test {

std::optional<std::string> waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout)
{
    QFileSystemWatcher watcher({QString::fromStdString(file.parent_path().string())});
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QDeadlineTimer deadline(timeout);
    while (!std::filesystem::exists(file)) {
        if (deadline.hasExpired())
            return std::nullopt;
        timer.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec();
    }
    return readFile(file);
}

} // namespace zv::test
