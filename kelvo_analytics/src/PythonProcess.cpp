#include "kelvo_analytics/PythonProcess.h"

#include "ProcessTree.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <foundation/ProcessUtils.h>
#include <logging/LogLine.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>

namespace zv::kelvo_analytics {
namespace {

bool pathExists(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    return boost::filesystem::exists(path, error);
}

// The leading number of the text as the C library reads it in the C locale, 0.0 when there is
// none; the application's own locale must not change how a script's progress is read.
double leadingNumber(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

} // namespace

struct PythonProcess::Private
{
    QObject context;
    mutable std::mutex lock;
    bool finished = false;
    bool started = false;
    QProcess process;
    QMetaObject::Connection quitHook;
    int exitCode = 0;
    int pid = 0;
    int pidfd = -1;
    // The unfinished last line of each channel.
    QByteArray pending[2];
};

PythonProcess::PythonProcess() : d(std::make_unique<Private>()) {}

PythonProcess::~PythonProcess()
{
    QObject::disconnect(d->quitHook);
    QObject::disconnect(&d->process, nullptr, nullptr, nullptr);
    {
        std::lock_guard lock(d->lock);
        if (!d->finished)
            killProcessTree(d->pid, d->pidfd);
        d->finished = true;
    }
    if (d->process.state() != QProcess::NotRunning) {
        d->process.kill();
        d->process.waitForFinished(-1);
    }
    if (d->pidfd >= 0)
        ::close(d->pidfd);
}

std::unique_ptr<PythonProcess> PythonProcess::run(const boost::filesystem::path& script,
                                                  const boost::filesystem::path& python, QStringList arguments,
                                                  const std::map<QString, QString>& environment,
                                                  const std::vector<QString>& unsetVariables)
{
    std::unique_ptr<PythonProcess> self(new PythonProcess());
    auto log = analyticsLog();
    if (!pathExists(script)) {
        log->error("{}:{} Could not load script {}", ZV_HERE, script.string());
        self->d->finished = true;
        self->d->exitCode = SCRIPT_MISSING;
        return self;
    }
    log->debug("{}:{} Using python {}", ZV_HERE, python.string());
    if (!pathExists(python)) {
        log->error("{}:{} Could not find python executable: {}", ZV_HERE, python.string());
        self->d->finished = true;
        self->d->exitCode = PYTHON_MISSING;
        return self;
    }
    self->startProcess(script, python, std::move(arguments), environment, unsetVariables);
    return self;
}

void PythonProcess::startProcess(const boost::filesystem::path& script, const boost::filesystem::path& python,
                                 QStringList arguments, const std::map<QString, QString>& environment,
                                 const std::vector<QString>& unsetVariables)
{
    QProcess& process = d->process;
    process.setWorkingDirectory(QString::fromStdString(script.parent_path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    for (const QString& name : unsetVariables)
        env.remove(name);
    process.setProcessEnvironment(env);
    makeChildDieWithParent(process);

    connect(
        &process, &QProcess::readyReadStandardOutput, &process,
        [this] { parseOutput(0, d->process.readAllStandardOutput()); }, Qt::DirectConnection);
    connect(
        &process, &QProcess::readyReadStandardError, &process,
        [this] { parseOutput(1, d->process.readAllStandardError()); }, Qt::DirectConnection);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        std::lock_guard lock(d->lock);
        d->quitHook = connect(
            app, &QCoreApplication::aboutToQuit, app, [this] { onAboutToQuit(); }, Qt::DirectConnection);
    }
    connect(&process, &QProcess::finished, &d->context,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, static_cast<int>(status)); });
    connect(&process, &QProcess::started, &d->context, [this] { onStarted(); });

    // The script by its file name: the process runs in the script's folder.
    arguments.prepend(QString::fromStdString(script.filename().string()));
    process.start(QString::fromStdString(python.string()), arguments, QIODevice::ReadWrite);

    const int pid = static_cast<int>(process.processId());
    if (pid > 0) {
        // The child makes its group too; doing it here as well closes the window before it has.
        ::setpgid(pid, pid);
        std::lock_guard lock(d->lock);
        d->pid = pid;
        d->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
}

bool PythonProcess::isRunning() const
{
    std::lock_guard lock(d->lock);
    return !d->finished && d->started;
}

void PythonProcess::kill()
{
    std::lock_guard lock(d->lock);
    if (d->finished)
        return;
    analyticsLog()->debug("{}:{} Killing process: {}", ZV_HERE, d->pid);
    killProcessTree(d->pid, d->pidfd);
    d->finished = true;
}

int PythonProcess::wait()
{
    std::unique_lock lock(d->lock);
    if (!d->finished) {
        // The finish handler runs inside the wait and takes the lock itself.
        lock.unlock();
        d->process.waitForFinished(-1);
        lock.lock();
    }
    if (!d->finished) {
        analyticsLog()->error("{}:{} Script could not finish correctly", ZV_HERE);
        return FAILED;
    }
    return d->exitCode;
}

qint64 PythonProcess::processId() const
{
    std::lock_guard lock(d->lock);
    return d->pid;
}

void PythonProcess::parseOutput(int channel, const QByteArray& bytes)
{
    QByteArray& pending = d->pending[channel == 0 ? 0 : 1];
    pending.append(bytes);
    const qsizetype end = std::max(pending.lastIndexOf('\n'), pending.lastIndexOf('\r'));
    if (end < 0)
        return;
    const QString text = QString::fromUtf8(pending.constData(), end + 1);
    pending.remove(0, end + 1);
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        while (start < size && isLineEnd(text[start]))
            ++start;
        qsizetype stop = start;
        while (stop < size && !isLineEnd(text[stop]))
            ++stop;
        if (stop > start)
            parseLine(text.mid(start, stop - start));
        start = stop;
    }
}

void PythonProcess::flushOutput()
{
    for (int channel = 0; channel < 2; ++channel) {
        if (!d->pending[channel].isEmpty())
            parseOutput(channel, QByteArray("\n"));
    }
}

void PythonProcess::parseLine(const QString& line)
{
    const qsizetype dollar = line.indexOf(u'$');
    const QString head = (dollar < 0 ? line : line.left(dollar)).trimmed();
    const QString tail = dollar < 0 ? QString() : line.mid(dollar + 1).trimmed();
    auto log = analyticsLog();
    if (head == u"progress") {
        emit progress(tail == u"reset" ? -1.0 : leadingNumber(tail));
        return;
    }
    // The level names have at most eight letters; a longer head is none of them.
    if (!head.isEmpty() && head.size() <= 8) {
        if (const auto level = logger::levelFromString(head.toStdString())) {
            log->log(*level, "{}", tail.toStdString());
            return;
        }
    }
    const std::string raw = line.toStdString();
    // The log pattern's first field is bracketed: a line without a bracket is never one.
    if (line.contains(u'[')) {
        if (const auto parsed = logger::parseDefaultPattern(raw)) {
            logger::getLogger(parsed->library)->log(parsed->level, "{}:{} {}", parsed->file, parsed->line, parsed->msg);
            return;
        }
    }
    log->trace("{}:{} {}", ZV_HERE, raw);
}

void PythonProcess::onFinished(int exitCode, int exitStatus)
{
    flushOutput();
    std::lock_guard lock(d->lock);
    QObject::disconnect(d->quitHook);
    const bool crashed = exitStatus == static_cast<int>(QProcess::CrashExit);
    d->exitCode = crashed || static_cast<unsigned>(exitCode) > 4u ? FAILED : exitCode;
    d->finished = true;
}

void PythonProcess::onStarted()
{
    int pid = 0;
    {
        std::lock_guard lock(d->lock);
        d->started = true;
        pid = d->pid;
    }
    registerChildProcess(pid);
}

void PythonProcess::onAboutToQuit()
{
    analyticsLog()->warn("{}:{} Exit signal received, propagating to subprocess", ZV_HERE);
    std::lock_guard lock(d->lock);
    if (!d->finished)
        killProcessTree(d->pid, d->pidfd);
}

} // namespace zv::kelvo_analytics
