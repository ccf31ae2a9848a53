// The movies of the export: every selected frame is written as a numbered PNG image into a private
// temporary folder, and after the last frame the ffmpeg program turns each slice's images into one
// movie. The movie is encoded beside its final name and put in place (flushed to the disk, renamed)
// once the encoder has succeeded; the temporary folder goes in every case once encoding has begun.

#include "ExportProcess_p.h"

#include "export_core/ExportProcess.h"
#include "export_core/LogAndThrow.h"

#include <foundation/AtomicFile.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zv::export_core {

namespace {

/// Where the program is taken from; a bare name is looked up on the search path once.
constexpr const char* ENCODER_SETTING = "Export/FfmpegPath";
constexpr const char* ENCODER_DEFAULT = "ffmpeg";
/// The fewest frame indices a movie's range may have.
constexpr int MIN_FRAMES = 4;

QString frameFileExpression(std::size_t digits)
{
    return QStringLiteral("^(.+frame)(\\d{%1})([.]\\w+)$").arg(digits);
}

/// The encoder reads "%" in its input argument as the start of a pattern directive.
QString literalForEncoder(QString text)
{
    return text.replace(QStringLiteral("%"), QStringLiteral("%%"));
}

std::string fpsText(double fps)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << fps;
    return stream.str();
}

/// The last non-empty line of the encoder's diagnostics (its progress lines end in carriage returns).
QString lastLine(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

/// The encoder skips a frame it cannot decode and still exits with 0: its diagnostic line of that.
QString decodingFailure(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("Error while decoding stream")))
            return line.trimmed();
    return {};
}

} // namespace

const boost::filesystem::path& Process_P::aviFrameFolder() const
{
    static const boost::filesystem::path none;
    return m_aviOptions ? m_aviOptions->outputFolder : none;
}

const QString& Process_P::encoderPath() const
{
    return m_encoder;
}

void Process_P::prepareAviExport()
{
    const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get());
    if (content == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "Options don't correspond to expected type.");
    if (content->lastFrame - content->firstFrame + 1 < MIN_FRAMES) {
        logAndThrow<LogicError>(ZV_HERE, "AVI export must have more that one frame (selected range was "
                                             + std::to_string(content->firstFrame) + " - "
                                             + std::to_string(content->lastFrame) + ")");
    }
    // One movie per slice, each named by the user's pattern: without the slice in it, every slice's
    // movie would take the same name and only the last would be kept.
    if (content->lastSlice > content->firstSlice && !content->pattern.contains(QStringLiteral("{Slice}"))) {
        logAndThrow<LogicError>(ZV_HERE, "AVI export of several slices needs {Slice} in its pattern (selected "
                                         "slices were "
                                             + std::to_string(content->firstSlice) + " - "
                                             + std::to_string(content->lastSlice) + ")");
    }
    // Resolved once, so that the program run is the one the log names, never one that the
    // working folder or a later change of the search path brings in.
    const QString program = QSettings().value(ENCODER_SETTING, ENCODER_DEFAULT).toString();
    m_encoder = program.isEmpty() ? QString() : QStandardPaths::findExecutable(program);
    if (m_encoder.isEmpty())
        logAndThrow<LogicError>(ZV_HERE, "ffmpeg not found");

    const QString& userPattern = content->pattern;
    QString pattern;
    for (const QString& keyword :
         {QStringLiteral("{Location}"), QStringLiteral("{Gridscan}"), QStringLiteral("{Slice}")})
        if (userPattern.contains(keyword))
            pattern += keyword + QStringLiteral("/");
    pattern += QStringLiteral("{Prefix}_{Content}_{FrameNumber}.png");

    auto frames = std::make_unique<ContentBasedOptions>(*content);
    frames->outputFolder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%");
    frames->pattern = pattern;
    frames->format = Format::PNG;
    m_aviOptions = std::move(frames);
    writer.effectiveOptions = m_aviOptions.get();
}

void Process_P::createAviFrameFolder()
{
    boost::filesystem::create_directories(m_aviOptions->outputFolder);
}

void Process_P::renumberAviFrames()
{
    const QRegularExpression expression(frameFileExpression(m_aviOptions->frameDigits()));
    const auto& options = static_cast<const ContentBasedOptions&>(*m_options);
    std::set<boost::filesystem::path> done;
    for (int slice = options.firstSlice; slice <= options.lastSlice; ++slice) {
        const boost::filesystem::path first = m_aviOptions->filenameFor(0, slice, Seconds(-0.001));
        const boost::filesystem::path folder = first.parent_path();
        if (!done.insert(folder).second || !boost::filesystem::is_directory(folder))
            continue;
        const QRegularExpressionMatch model = expression.match(qstringFromPath(first));
        if (!model.hasMatch())
            continue;
        const QString stem = model.captured(1);
        const QString extension = model.captured(3);
        // The frame number in the name is the frame index plus one: ordered by it.
        std::map<long long, boost::filesystem::path> frames;
        for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
            if (!boost::filesystem::is_regular_file(entry.status()))
                continue;
            const QRegularExpressionMatch match = expression.match(qstringFromPath(entry.path()));
            if (match.hasMatch() && match.captured(1) == stem && match.captured(3) == extension)
                frames.emplace(match.captured(2).toLongLong(), entry.path());
        }
        // In two steps, so that no new name lands on a frame not yet renamed.
        std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> moves;
        long long next = 1;
        for (const auto& [number, path] : frames) {
            if (number != next) {
                const QString name = stem
                                     + QStringLiteral("%1").arg(next, static_cast<int>(m_aviOptions->frameDigits()), 10,
                                                                QLatin1Char('0'))
                                     + extension;
                boost::filesystem::path parked = path;
                parked += ".renumbered";
                boost::filesystem::rename(path, parked);
                moves.emplace_back(parked, pathFromQString(name));
            }
            ++next;
        }
        for (const auto& [parked, target] : moves)
            boost::filesystem::rename(parked, target);
    }
}

void Process_P::encodeAviMovies()
{
    QCoreApplication::postEvent(m_process, new FinalizingEvent());
    const QString numberField = QStringLiteral("%%1d").arg(m_aviOptions->frameDigits());
    const auto& options = static_cast<const ContentBasedOptions&>(*m_options);
    std::string failure;
    try {
        renumberAviFrames();
        for (int slice = options.firstSlice; slice <= options.lastSlice && failure.empty(); ++slice)
            failure = encodeSliceMovie(slice, numberField);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    m_log->info("{}:{} Remove tempFolder={}", ZV_HERE, m_aviOptions->outputFolder.string());
    boost::filesystem::remove_all(m_aviOptions->outputFolder);
    if (!failure.empty())
        logAndThrow<RuntimeError>(ZV_HERE, failure);
}

std::string Process_P::encodeSliceMovie(int slice, const QString& numberField)
{
    const auto& options = static_cast<const ContentBasedOptions&>(*m_options);
    const QString firstFrame = qstringFromPath(m_aviOptions->filenameFor(0, slice, Seconds(-0.001)));
    const QRegularExpressionMatch match =
        QRegularExpression(frameFileExpression(m_aviOptions->frameDigits())).match(firstFrame);
    const QString input = literalForEncoder(match.captured(1)) + numberField + literalForEncoder(match.captured(3));

    const boost::filesystem::path movie = outputPathFor(options, m_currentFrameIndex, slice);
    // Encoded beside the movie's name, with its extension, from which ffmpeg chooses the container.
    FileWrittenByName written(movie);
    const boost::filesystem::path& partial = written.temporaryPath();
    const QStringList arguments = {
        QStringLiteral("-framerate"), QString::fromStdString(fpsText(options.fps)),
        QStringLiteral("-i"),         input,
        QStringLiteral("-vf"),        QStringLiteral("framerate=fps=25:interp_start=0:interp_end=255:scene=100"),
        QStringLiteral("-c:v"),       QStringLiteral("h264"),
        QStringLiteral("-pix_fmt"),   QStringLiteral("yuv420p"),
        QStringLiteral("-y"),         qstringFromPath(partial)};
    QString commandLine = m_encoder;
    for (const QString& argument : arguments)
        commandLine += QStringLiteral(" ") + argument;
    m_log->info("{}:{} \n{}", ZV_HERE, commandLine.toStdString());

    // A list of arguments, never a shell: nothing in a name is read as a command.
    QProcess encoder;
    encoder.start(m_encoder, arguments, QIODevice::ReadWrite);
    const bool started = encoder.waitForStarted(-1);
    if (started) {
        encoder.closeWriteChannel();
        encoder.waitForFinished(-1);
    }
    const QString output = QString::fromLocal8Bit(encoder.readAllStandardError());
    m_log->info("{}:{} ffmpeg output:\n\n{}{}", ZV_HERE, output.toStdString(), "\n\n");

    std::string failure;
    if (!started) {
        failure = "ffmpeg failed (exit -1): " + encoder.errorString().toStdString();
    } else if (encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0
               || !boost::filesystem::is_regular_file(partial) || boost::filesystem::file_size(partial) == 0) {
        const int code = encoder.exitStatus() == QProcess::NormalExit ? encoder.exitCode() : -1;
        failure = "ffmpeg failed (exit " + std::to_string(code) + "): " + lastLine(output).toStdString();
    } else if (const QString skipped = decodingFailure(output); !skipped.isEmpty()) {
        // A movie that lacks a frame is no success.
        failure = "ffmpeg failed (exit 0): " + skipped.toStdString();
    }
    if (failure.empty()) {
        if (const FileReplaceResult kept = written.commit(); !kept.ok())
            failure = "cannot rename " + partial.string() + " to " + movie.string() + ": " + kept.reason;
    }
    if (!failure.empty()) {
        m_log->error("{}:{} {}", ZV_HERE, failure);
        return failure;
    }
    return {};
}

} // namespace zv::export_core
