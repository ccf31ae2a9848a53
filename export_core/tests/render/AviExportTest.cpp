// Movies of the 7-frame acquisition's refractive-index slices (16 x 16 frames), encoded by the real
// ffmpeg and read back by ffprobe.

#include "ExportArchiveSupport.h"
#include "MovieSupport.h"

#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <zvtools/Exception.h>

#include <QImage>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::export_core::test {

namespace {

using AviExport = ExportArchiveTest;

ContentBasedOptions movieOptions(const std::filesystem::path& folder, int first, int last, int stride, double fps,
                                 const QString& pattern = "{Prefix}_movie.avi", const QString& prefix = "p",
                                 int firstSlice = 0, int lastSlice = 0)
{
    ContentBasedOptions options = contentOver(folder, first, last, stride, pair(ContentType::RI),
                                              FormatOptions::Choice::AVI, false, firstSlice, lastSlice, fps, pattern);
    options.prefix = prefix;
    return options;
}

/// Runs the whole export on the pool, as the facade does, and serves this thread until it ends.
void runExport(Process& process, ProcessRecorder& recorder)
{
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    run.waitForFinished();
}

/// The encoder's command lines in the log, in order, without the located prefix.
std::vector<std::string> commandLines(const zv::test::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.matching(" -framerate ")) {
        const auto start = line.text.find('\n');
        std::string command = line.text.substr(start + 1);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        lines.push_back(command);
    }
    return lines;
}

std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return words;
}

bool anyPartialBelow(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            return true;
    return false;
}

} // namespace

TEST_F(AviExport, TheCommandLineHasTheTwelveArgumentsWithTheFrameRateAndTheFramesPattern)
{
    const struct
    {
        const char* name;
        double fps;
        QString pattern;
        QString prefix;
        int firstSlice, lastSlice;
        const char* rate;
        /// The input argument below the frame folder.
        std::vector<std::string> inputs;
        std::vector<std::string> movies;
    } cases[] = {
        {"10 fps", 10.0, "{Prefix}_movie.avi", "p", 0, 0, "10", {"p_RI_frame%4d.png"}, {"p_movie.avi"}},
        {"7.5 fps", 7.5, "{Prefix}_movie.avi", "p", 0, 0, "7.5", {"p_RI_frame%4d.png"}, {"p_movie.avi"}},
        {"a third", 1.0 / 3.0, "{Prefix}_movie.avi", "p", 0, 0, "0.333333", {"p_RI_frame%4d.png"}, {"p_movie.avi"}},
        {"per location", 4.0, "{Location}/{Prefix}.avi", "p", 0, 0, "4", {"LOC/p_RI_frame%4d.png"}, {"LOC/p.avi"}},
        {"a % in the prefix", 4.0, "{Prefix}.avi", "50%_x", 0, 0, "4", {"50%%_x_RI_frame%4d.png"}, {"50%_x.avi"}},
        {"two slices",
         4.0,
         "{Slice}_{Prefix}.avi",
         "p",
         -1,
         0,
         "4",
         {"slice-01/p_RI_frame%4d.png", "slice+00/p_RI_frame%4d.png"},
         {"slice-01_p.avi", "slice+00_p.avi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir out;
        zv::test::LogCapture log;
        ContentBasedOptions options =
            movieOptions(out.path(), 0, 6, 1, c.fps, c.pattern, c.prefix, c.firstSlice, c.lastSlice);
        // A location of a well, whose folder name stands for LOC below.
        options.location = locationInWell(1, 1, 0);
        ContentBasedOptions named = options;
        named.pattern = "{Location}";
        const std::string locationName = named.filenameFor(0, 0, Seconds(0)).filename().string();
        const auto expand = [&locationName](std::string text) {
            const std::size_t at = text.find("LOC");
            return at == std::string::npos ? text : text.replace(at, 3, locationName);
        };
        Process process(options, source(), *m_manager);
        const std::string frames = process.engine().aviFrameFolder().string();
        const std::string encoder = process.engine().encoderPath().toStdString();
        ASSERT_EQ(encoder, programPath("ffmpeg"));
        ProcessRecorder recorder(process);
        runExport(process, recorder);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finalizing", "finished true"}));

        const std::vector<std::string> lines = commandLines(log);
        ASSERT_EQ(lines.size(), c.inputs.size());
        std::vector<std::string> announcedMovies;
        for (const auto& path : recorder.paths)
            if (path.extension() == ".avi")
                announcedMovies.push_back(path.lexically_relative(native(out.path())).string());
        std::vector<std::string> movies;
        for (const std::string& movie : c.movies)
            movies.push_back(expand(movie));
        EXPECT_EQ(announcedMovies, movies);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::vector<std::string> words = splitWords(lines[k]);
            // The program, then the twelve arguments (no name here holds a space).
            ASSERT_EQ(words.size(), 13u) << lines[k];
            const std::string movie = (native(out.path()) / movies[k]).string();
            // The encoder writes a hidden file beside the movie, with the movie's extension.
            const std::filesystem::path partial = words.back();
            const std::string name = partial.filename().string();
            EXPECT_EQ(partial.parent_path(), std::filesystem::path(movie).parent_path());
            EXPECT_EQ(name.rfind("." + std::filesystem::path(movie).stem().string() + ".", 0), 0u) << name;
            EXPECT_EQ(partial.extension(), ".avi");
            EXPECT_EQ(words,
                      (std::vector<std::string>{encoder, "-framerate", c.rate, "-i", frames + "/" + expand(c.inputs[k]),
                                                "-vf", "framerate=fps=25:interp_start=0:interp_end=255:scene=100",
                                                "-c:v", "h264", "-pix_fmt", "yuv420p", "-y", partial.string()}));
            EXPECT_TRUE(std::filesystem::is_regular_file(movie)) << movie;
        }
        EXPECT_FALSE(boost::filesystem::exists(frames));
    }
}

TEST_F(AviExport, TheEncoderMakesAMovieOfTheSelectedFramesWhateverTheirNumbers)
{
    const struct
    {
        const char* name;
        int first, last, stride;
        double fps;
        int frames;
    } cases[] = {
        {"six frames at 3 fps", 0, 6, 1, 3.0, 6}, // frame 5 holds no volume
        {"stride 2", 0, 6, 2, 2.0, 4},            // 0, 2, 4, 6: frame files 1, 3, 5, 7
        {"from frame 4", 4, 7, 1, 1.0, 2},        // 4, 6: frame files 5, 7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir out;
        Process process(movieOptions(out.path(), c.first, c.last, c.stride, c.fps), source(), *m_manager);
        const boost::filesystem::path frames = process.engine().aviFrameFolder();
        ProcessRecorder recorder(process);
        int pictures = 0;
        QObject::connect(
            &process, &Process::exportingTo, &process,
            [&pictures](const boost::filesystem::path& path) { pictures += path.extension() == ".png" ? 1 : 0; },
            Qt::DirectConnection);
        runExport(process, recorder);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finalizing", "finished true"}));
        EXPECT_EQ(pictures, c.frames);

        const std::filesystem::path movie = out.path() / "p_movie.avi";
        ASSERT_TRUE(std::filesystem::is_regular_file(movie));
        const QJsonObject stream = probeMovie(movie);
        EXPECT_EQ(stream.value("codec_name").toString(), "h264");
        EXPECT_EQ(stream.value("pix_fmt").toString(), "yuv420p");
        EXPECT_EQ(stream.value("width").toInt(), SIDE);
        EXPECT_EQ(stream.value("height").toInt(), SIDE);
        EXPECT_EQ(stream.value("r_frame_rate").toString(), "25/1");
        // c.frames / c.fps = 2 s at 25 frames per second.
        EXPECT_EQ(stream.value("nb_read_frames").toString().toInt(), 50);
        EXPECT_FALSE(boost::filesystem::exists(frames));
        EXPECT_FALSE(anyPartialBelow(out.path()));
    }
}

TEST_F(AviExport, AFailingEncoderEndsTheExportWithItsDiagnosticAndNoMovie)
{
    const struct
    {
        const char* name;
        /// Written into the frame folder as a frame that sorts first.
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a corrupt PNG frame",
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << "not a PNG at all"; }},
        {"frames of odd width",
         [](const std::string& path) {
             QImage odd(SIDE - 1, SIDE, QImage::Format_RGBA8888);
             odd.fill(Qt::gray);
             ASSERT_TRUE(odd.save(QString::fromStdString(path), "PNG"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir out;
        Process process(movieOptions(out.path(), 0, 6, 1, 3.0), source(), *m_manager);
        const boost::filesystem::path frames = process.engine().aviFrameFolder();
        boost::filesystem::create_directories(frames);
        c.plant((frames / "p_RI_frame0000.png").string());
        ProcessRecorder recorder(process);
        runExport(process, recorder);
        ASSERT_GE(recorder.ends().size(), 3u);
        EXPECT_EQ(recorder.ends().front(), "finalizing");
        EXPECT_EQ(recorder.ends()[1].rfind("error ffmpeg failed (exit ", 0), 0u) << recorder.ends()[1];
        EXPECT_EQ(recorder.ends().back(), "finished false");
        EXPECT_FALSE(boost::filesystem::exists(frames));
        EXPECT_FALSE(std::filesystem::exists(out.path() / "p_movie.avi"));
        EXPECT_FALSE(anyPartialBelow(out.path()));
    }
}

TEST_F(AviExport, AMissingEncoderAndAShortRangeFailAtConstruction)
{
    zv::test::TemporaryDir out;
    {
        QSettings settings;
        settings.setValue("Export/FfmpegPath", "zv-no-such-encoder");
    }
    EXPECT_THROW(
        {
            try {
                Process process(movieOptions(out.path(), 0, 6, 1, 3.0), source(), *m_manager);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "ffmpeg not found");
                throw;
            }
        },
        LogicError);
    QSettings().remove("Export/FfmpegPath");
    EXPECT_THROW(
        {
            try {
                Process process(movieOptions(out.path(), 0, 2, 1, 3.0), source(), *m_manager);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "AVI export must have more that one frame (selected range was 0 - 2)");
                throw;
            }
        },
        LogicError);
    // An absolute path is taken as it stands; the frames go below the system's temporary folder.
    QSettings().setValue("Export/FfmpegPath", QString::fromStdString(programPath("ffmpeg")));
    const zv::test::ScopedEnv temporary("TMPDIR", out.path().string());
    Process process(movieOptions(out.path(), 0, 6, 1, 3.0), source(), *m_manager);
    EXPECT_EQ(process.engine().encoderPath().toStdString(), programPath("ffmpeg"));
    EXPECT_EQ(process.engine().aviFrameFolder().parent_path(), native(out.path()));
    EXPECT_FALSE(boost::filesystem::exists(process.engine().aviFrameFolder()));
    QSettings().remove("Export/FfmpegPath");
}

TEST_F(AviExport, SeveralSlicesWithoutTheSliceInThePatternAreRefusedAtConstruction)
{
    // Each slice makes its own movie under the user's pattern: without {Slice} they would all
    // take one name. The pattern of the frames never decides it.
    const struct
    {
        const char* name;
        QString pattern;
        int firstSlice, lastSlice;
        const char* refusal;
    } cases[] = {
        {"two slices", "{Prefix}_movie.avi", -1, 0,
         "AVI export of several slices needs {Slice} in its pattern "
         "(selected slices were -1 - 0)"},
        {"three slices in a location folder", "{Location}/{Prefix}.avi", 0, 2,
         "AVI export of several slices needs {Slice} in its pattern (selected slices were 0 - 2)"},
        {"one slice", "{Prefix}_movie.avi", 1, 1, nullptr},
        {"two slices named", "{Prefix}_{Slice}.avi", -1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir out;
        zv::test::LogCapture log;
        const ContentBasedOptions options =
            movieOptions(out.path(), 0, 6, 1, 4.0, c.pattern, "p", c.firstSlice, c.lastSlice);
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW({ Process process(options, source(), *m_manager); });
            continue;
        }
        EXPECT_THROW(
            {
                try {
                    Process process(options, source(), *m_manager);
                } catch (const LogicError& error) {
                    EXPECT_STREQ(error.what(), c.refusal);
                    throw;
                }
            },
            LogicError);
        EXPECT_TRUE(log.contains(c.refusal, spdlog::level::err));
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }
}

} // namespace zv::export_core::test
