#pragma once

// What the writer tests share: content options over a temporary folder, a writer state whose
// output paths come from the options' naming (frame f taken at f seconds) and are recorded as the
// engine announces them, and the independent readers of the written files (Debian's Python with
// tifffile, PIL and NumPy), run once per table.

#include "ExportProcess_p.h"

#include <export_core/ExportOptions.h>

#include <definitions/stage/Location.h>
#include <testsupport/ChildProcess.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::export_core::test {

inline boost::filesystem::path native(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

inline Location defaultLocation()
{
    return Location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string()), Position(), 0,
                    "location", "Location");
}

inline Location locationInWell(int column, int row, int number)
{
    return Location(WellAddress(column, row, std::string()), Position(), number, "location", "Location");
}

/// Options of one content with the given format choice and slices; the files are named after
/// their slice and frame below folder.
inline ContentBasedOptions contentOptions(const std::filesystem::path& folder, ExportedContent content,
                                          FormatOptions::Choice choice, bool stack3D = false, int firstSlice = 0,
                                          int lastSlice = 0, const QString& pattern = "{FrameNumber}_{Slice}")
{
    return ContentBasedOptions(native(folder), pattern, "p", defaultLocation(), -1, 0, 0, 1, content, choice, stack3D,
                               firstSlice, lastSlice, 4.0, false);
}

/// An engine whose writers follow options, quantise over [riMin, riMax] and number slices from
/// the middle of a volume of sliceCount slices.
class WriterEngine
{
public:
    explicit WriterEngine(const ContentBasedOptions& options, int sliceCount = 1, double riMin = 0.0,
                          double riMax = 0.0)
        : m_options(options), m_engine(makeState(sliceCount, riMin, riMax))
    {
    }

    Process_P& engine() { return m_engine; }
    ContentBasedOptions& options() { return m_options; }
    /// Every path the writers were given, in order.
    const std::vector<boost::filesystem::path>& announced() const { return *m_announced; }

private:
    WriterState makeState(int sliceCount, double riMin, double riMax)
    {
        WriterState state;
        state.effectiveOptions = &m_options;
        state.riMin = riMin;
        state.riMax = riMax;
        state.outputPathFor = [announced = m_announced](const ContentBasedOptions& options, std::size_t frameIndex,
                                                        int slice) {
            const boost::filesystem::path path =
                options.filenameFor(frameIndex, slice, std::chrono::duration<double>(static_cast<double>(frameIndex)));
            if (path.has_parent_path() && !boost::filesystem::exists(path.parent_path()))
                boost::filesystem::create_directories(path.parent_path());
            announced->push_back(path);
            return path;
        };
        state.sliceIndex = [sliceCount](int slice) { return slice + (sliceCount - 1) / 2; };
        return state;
    }

    ContentBasedOptions m_options;
    std::shared_ptr<std::vector<boost::filesystem::path>> m_announced =
        std::make_shared<std::vector<boost::filesystem::path>>();
    Process_P m_engine;
};

/// One file for the readers: its path and, for raw files, the element type and shape NumPy
/// reads it with ("float32:5,512,512").
struct Reading
{
    boost::filesystem::path path;
    std::string raw;
};

/// What the readers saw of each file, by path; one reader process for all of them.
inline std::map<std::string, QJsonObject> readBack(const std::vector<Reading>& files)
{
    std::vector<std::string> argv{ZV_PYTHON, ZV_EXPORT_READERS};
    for (const Reading& file : files)
        argv.push_back(file.path.string() + (file.raw.empty() ? "" : "=" + file.raw));
    const zv::test::ChildOutcome outcome = zv::test::runProgram(argv);
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    std::map<std::string, QJsonObject> described;
    for (const QByteArray& line : QByteArray::fromStdString(outcome.output).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        EXPECT_FALSE(object.isEmpty()) << "not a description: " << line.toStdString();
        EXPECT_FALSE(object.contains("error"))
            << object.value("path").toString().toStdString() << ": " << object.value("error").toString().toStdString();
        described[object.value("path").toString().toStdString()] = object;
    }
    EXPECT_EQ(described.size(), files.size()) << outcome.output;
    return described;
}

inline std::vector<double> numbers(const QJsonValue& value)
{
    std::vector<double> result;
    for (const QJsonValue& element : value.toArray())
        result.push_back(element.toDouble());
    return result;
}

inline std::vector<int> integers(const QJsonValue& value)
{
    std::vector<int> result;
    for (const QJsonValue& element : value.toArray())
        result.push_back(element.toInt());
    return result;
}

/// The regular files below folder, relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zv::export_core::test
