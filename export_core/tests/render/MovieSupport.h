#pragma once

// What the movie and rendering tests share: the real ffprobe and ffmpeg as readers of the
// written movies, and the independent reader of the pictures (tests/render/pictures.py).

#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace zv::export_core::test {

inline std::string programPath(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name)).toStdString();
}

/// The first video stream of the movie as ffprobe reads it, with its frames counted.
inline QJsonObject probeMovie(const std::filesystem::path& movie)
{
    const zv::test::ChildOutcome outcome = zv::test::runProgram(
        {programPath("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames,duration", "-of", "json", movie.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    const QJsonArray streams = QJsonDocument::fromJson(QByteArray::fromStdString(outcome.output))
                                   .object()
                                   .value(QStringLiteral("streams"))
                                   .toArray();
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

/// The movie's first frame decoded into a PNG.
inline bool decodeFirstFrame(const std::filesystem::path& movie, const std::filesystem::path& png)
{
    const zv::test::ChildOutcome outcome = zv::test::runProgram(
        {programPath("ffmpeg"), "-v", "error", "-nostdin", "-y", "-i", movie.string(), "-frames:v", "1", png.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    return outcome.exited && outcome.exitCode == 0;
}

/// What pictures.py says of its command and files.
inline QJsonObject readPictures(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{ZV_PYTHON, ZV_EXPORT_PICTURES};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const zv::test::ChildOutcome outcome = zv::test::runProgram(argv);
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(outcome.output)).object();
}

} // namespace zv::export_core::test
