#include "FfmpegMovieWriter.h"

#include "sarnikui/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <spdlog/spdlog.h>

namespace zv::sarnikui {

namespace {

constexpr const char* ENCODER_SETTING = "Export/FfmpegPath";
constexpr const char* ENCODER_DEFAULT = "ffmpeg";
/// Frames not yet taken by the encoder before a write waits for it.
constexpr qint64 MAX_PENDING_BYTES = 64LL * 1024 * 1024;
constexpr int ENCODER_START_MS = 30000;
constexpr int ENCODER_FINISH_MS = 120000;

QString lastLine(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

} // namespace

FfmpegMovieWriter::~FfmpegMovieWriter()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(ENCODER_FINISH_MS);
    }
    if (m_active)
        QFile::remove(m_partial);
}

bool FfmpegMovieWriter::fail(const std::string& why)
{
    if (!m_failed)
        sarnikuiLogger()->error("{}:{} Movie {}: {}", ZV_HERE, m_target.toStdString(), why);
    m_failed = true;
    m_failure = why;
    return false;
}

bool FfmpegMovieWriter::start(const QString& path, int width, int height, int fps)
{
    m_target = path;
    m_failed = false;
    m_failure.clear();
    m_active = false;
    m_frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (path.isEmpty() || width <= 0 || height <= 0)
        return fail("no file name or an empty window");

    // Resolved once, so that the program run is the one the log names.
    const QString setting = QSettings().value(ENCODER_SETTING, ENCODER_DEFAULT).toString();
    const QString program = setting.isEmpty() ? QString() : QStandardPaths::findExecutable(setting);
    if (program.isEmpty())
        return fail("ffmpeg not found (" + setting.toStdString() + ")");

    const QFileInfo target(path);
    m_written = std::make_unique<FileWrittenByName>(pathFromQString(target.absoluteFilePath()));
    m_partial = qstringFromPath(m_written->temporaryPath());
    {
        QFile probe(m_partial);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail("cannot write " + m_partial.toStdString() + ": " + probe.errorString().toStdString());
    }
    m_active = true;

    const QStringList arguments = {
        QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
        QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
        QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-framerate"), QString::number(fps),
        QStringLiteral("-i"), QStringLiteral("pipe:0"),
        // VTK reads the window bottom row first.
        QStringLiteral("-vf"), QStringLiteral("vflip"), QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
        QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-pix_fmt"), QStringLiteral("yuvj420p"),
        QStringLiteral("-f"), QStringLiteral("avi"), QStringLiteral("-y"), m_partial};
    sarnikuiLogger()->info("{}:{} {} {}", ZV_HERE, program.toStdString(), arguments.join(' ').toStdString());
    // A list of arguments, never a shell: nothing in a name is read as a command.
    m_process.start(program, arguments, QIODevice::ReadWrite);
    if (!m_process.waitForStarted(ENCODER_START_MS)) {
        const std::string why = "ffmpeg did not start: " + m_process.errorString().toStdString();
        QFile::remove(m_partial);
        m_active = false;
        return fail(why);
    }
    return true;
}

bool FfmpegMovieWriter::write(const unsigned char* rgb, std::size_t bytes)
{
    if (!m_active || m_failed)
        return false;
    if (rgb == nullptr || bytes != m_frameBytes)
        return fail("a frame of " + std::to_string(bytes) + " bytes, " + std::to_string(m_frameBytes) + " expected");
    if (m_process.state() != QProcess::Running)
        return fail("ffmpeg stopped while frames were written: "
                    + lastLine(QString::fromLocal8Bit(m_process.readAllStandardError())).toStdString());
    if (m_process.write(reinterpret_cast<const char*>(rgb), static_cast<qint64>(bytes)) != static_cast<qint64>(bytes))
        return fail("frame not taken by ffmpeg: " + m_process.errorString().toStdString());
    // An encoder slower than the frames: wait for it rather than pile up the movie in memory.
    while (m_process.bytesToWrite() > MAX_PENDING_BYTES && m_process.state() == QProcess::Running)
        m_process.waitForBytesWritten(1000);
    return true;
}

bool FfmpegMovieWriter::end()
{
    if (!m_active)
        return fail("no movie was started");
    m_active = false;
    bool finished = true;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        finished = m_process.waitForFinished(ENCODER_FINISH_MS);
        if (!finished) {
            m_process.kill();
            m_process.waitForFinished(ENCODER_FINISH_MS);
        }
    }
    const QString diagnostics = QString::fromLocal8Bit(m_process.readAllStandardError());
    if (!diagnostics.trimmed().isEmpty())
        sarnikuiLogger()->info("{}:{} ffmpeg output:\n{}", ZV_HERE, diagnostics.toStdString());
    if (!m_failed) {
        const QFileInfo partial(m_partial);
        if (!finished)
            fail("ffmpeg did not finish");
        else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            fail("ffmpeg failed (exit " + std::to_string(m_process.exitCode())
                 + "): " + lastLine(diagnostics).toStdString());
        else if (!partial.isFile() || partial.size() == 0)
            fail("ffmpeg left no movie");
    }
    if (!m_failed) {
        if (const FileReplaceResult kept = m_written->commit(); !kept.ok())
            fail("cannot rename " + m_partial.toStdString() + ": " + kept.reason);
    }
    m_written.reset();
    if (m_failed) {
        QFile::remove(m_partial);
        return false;
    }
    sarnikuiLogger()->info("{}:{} Movie written: {}", ZV_HERE, m_target.toStdString());
    return true;
}

} // namespace zv::sarnikui
