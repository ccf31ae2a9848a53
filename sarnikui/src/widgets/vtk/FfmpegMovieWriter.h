#pragma once

// The AVI movies of the 3D view: raw RGB frames, bottom row first as VTK reads them, piped into
// the ffmpeg program (setting "Export/FfmpegPath", resolved to an absolute path once per movie),
// which encodes MJPEG at a fixed rate into "<stem>.partial.avi" beside the movie; the movie is
// renamed into place once the encoder exited with success and left a non-empty file.
//
// GUI thread only (the program is a QProcess of this thread).

#include <foundation/AtomicFile.h>

#include <QProcess>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>

namespace zv::sarnikui {

class FfmpegMovieWriter
{
public:
    FfmpegMovieWriter() = default;
    ~FfmpegMovieWriter();
    FfmpegMovieWriter(const FfmpegMovieWriter&) = delete;
    FfmpegMovieWriter& operator=(const FfmpegMovieWriter&) = delete;

    /// Starts the encoder for frames of width x height; false, with failure() saying why, when
    /// the program is not found, the partial file cannot be created or the program does not start.
    bool start(const QString& path, int width, int height, int fps);
    /// One frame of width x height x 3 bytes; false once the encoder is gone.
    bool write(const unsigned char* rgb, std::size_t bytes);
    /// Waits for the encoder and puts the movie in place; false when anything failed since start
    /// (the partial file is removed then).
    bool end();

    bool active() const { return m_active; }
    const std::string& failure() const { return m_failure; }

private:
    bool fail(const std::string& why);

    QProcess m_process;
    QString m_target;
    /// The movie while ffmpeg writes it, beside the target.
    std::unique_ptr<FileWrittenByName> m_written;
    QString m_partial;
    std::size_t m_frameBytes = 0;
    bool m_active = false;
    bool m_failed = false;
    std::string m_failure;
};

} // namespace zv::sarnikui
