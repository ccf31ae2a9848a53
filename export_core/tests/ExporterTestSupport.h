#pragma once

// What the exporter tests share: the 7-frame .vol of the engine tests (open in the fixture's
// coordinator), and, written once per test program on first use, a one-frame .vol, a .vol without
// frames, an .xvol of one location and the .xvol of three locations, all written as an
// acquisition writes them:
//   B3 #0: 10 frames, its .vol removed afterwards;
//   B3 #1: 25 frames;
//   C5 #0: an area with a 3 x 3 grid scan and no frame (nine empty .vol files).
// The frames of B3 #0 and #1 (cycle c at 2c seconds) hold an RI volume each, and from cycle 5 on
// DAPI and GFP images (channels 0 and 1).

#include "ExportArchiveSupport.h"

#include <export_core/Exporter.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/stage/LocationList.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QTest>
#include <QThread>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::export_core::test {

inline Location locationB3First()
{
    return zv::test::locationAt(1, 2, 0);
}

inline Location locationB3Second()
{
    return zv::test::locationAt(1, 2, 1);
}

inline Location locationC5()
{
    return zv::test::locationAt(2, 4, 0);
}

/// The locations of the chain .xvol: wells with names, so that each has a text of its own in
/// file names.
inline Location chainLocation(int x, int y, const char* well, int n)
{
    return Location(WellAddress(x, y, well), Position(), n, "location", "Location");
}

inline Location chainB3First()
{
    return chainLocation(1, 2, "B3", 0);
}

inline Location chainB3Second()
{
    return chainLocation(1, 2, "B3", 1);
}

inline Location chainC5()
{
    return chainLocation(2, 4, "C5", 0);
}

inline int framesOf(const Location& location)
{
    if (location.quickID() == locationB3First().quickID())
        return 10;
    if (location.quickID() == locationB3Second().quickID())
        return 25;
    return 0;
}

inline LocationList listOf(const std::vector<Location>& locations)
{
    LocationList list;
    for (const Location& location : locations)
        list.push_back(location);
    return list;
}

/// The frames of one location: an RI volume each, DAPI and GFP images from cycle 5 on.
inline std::vector<zv::test::DispatchedFrame> framesAt(const Location& location, int count)
{
    std::vector<zv::test::DispatchedFrame> frames;
    for (int cycle = 0; cycle < count; ++cycle) {
        frames.emplace_back(volumeOf(location, cycle));
        if (cycle >= 5) {
            frames.emplace_back(imageOf(location, FluoChannel::DAPI, cycle));
            frames.emplace_back(imageOf(location, FluoChannel::GFP, cycle));
        }
    }
    return frames;
}

/// Every signal of an exporter in arrival order on the test thread ("progress 25", "finished
/// false", "error <text>"), the written paths and the progress values.
class ExporterRecorder : public QObject
{
public:
    explicit ExporterRecorder(Exporter& exporter)
    {
        connect(&exporter, &Exporter::progress, this, [this](int percent) {
            progress.push_back(percent);
            add("progress " + std::to_string(percent));
        });
        connect(&exporter, &Exporter::finished, this, [this](bool success) {
            add(std::string("finished ") + (success ? "true" : "false"));
            ++finishedCount;
        });
        connect(&exporter, &Exporter::exportingTo, this, [this](const boost::filesystem::path& path) {
            paths.push_back(path);
            add("exportingTo");
        });
        connect(&exporter, &Exporter::reportError, this,
                [this](const QString& text) { add("error " + text.toStdString()); });
    }

    /// Runs the test thread's events until finished has arrived.
    bool waitForEnd() const
    {
        return zv::test::waitUntil([this] { return finishedCount > 0; }, std::chrono::milliseconds(WAIT_MS));
    }

    /// The lines but progress and exportingTo.
    std::vector<std::string> ends() const
    {
        std::vector<std::string> kept;
        for (const std::string& line : lines)
            if (line.rfind("progress", 0) != 0 && line != "exportingTo")
                kept.push_back(line);
        return kept;
    }

    std::vector<std::string> lines;
    std::vector<boost::filesystem::path> paths;
    std::vector<int> progress;
    int finishedCount = 0;

private:
    void add(const std::string& line)
    {
        if (QThread::currentThread() != thread())
            offThread = true;
        lines.push_back(line);
    }

public:
    bool offThread = false;
};

class ExporterTest : public ExportArchiveTest
{
protected:
    static void SetUpTestSuite()
    {
        ExportArchiveTest::SetUpTestSuite();
        if (!s_files)
            s_files = std::make_unique<zv::test::TemporaryDir>();
    }

    /// The three-location .xvol; a failed write fails the test.
    static boost::filesystem::path threeLocationXvol()
    {
        const boost::filesystem::path path = native(s_files->path() / "three" / "run.xvol");
        if (s_volFiles.empty()) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {locationB3First(), locationB3Second(), locationC5()};
            plan.areas = {zv::test::areaOf(1, 0, 1, 7, 1), zv::test::areaOf(2, 0, 2, 7, 9)};
            plan.timePoints = 25;
            plan.frames = [](const Location& location) { return framesAt(location, framesOf(location)); };
            zv::test::writeAcquisition(path, plan);
            if (::testing::Test::HasFatalFailure())
                return path;
            // The .vol files as the index names them, in index order.
            storage::OpenedFilesCoordinator reader;
            EXPECT_TRUE(reader.load(path));
            const storage::AssayIndex index = reader.mainXvolFile().index();
            for (const storage::VolMetaData& vol : index.volMetaData())
                s_volFiles[vol.location().quickID()].push_back(path.parent_path() / vol.filename().value());
            reader.close(false);
            boost::filesystem::remove(s_volFiles.at(locationB3First().quickID()).at(0));
        }
        return path;
    }

    /// The .vol files of a location of the three-location .xvol, in index order.
    static const std::vector<boost::filesystem::path>& volFilesOf(const Location& location)
    {
        return s_volFiles.at(location.quickID());
    }

    /// An .xvol of the one location B3 #0 with 2 frames.
    static boost::filesystem::path singleLocationXvol()
    {
        const boost::filesystem::path path = native(s_files->path() / "single" / "one.xvol");
        if (!boost::filesystem::exists(path)) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {locationB3First()};
            plan.frames = [](const Location& location) { return framesAt(location, 2); };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    /// A .vol of one RI frame at 0 s.
    static boost::filesystem::path oneFrameVol()
    {
        const boost::filesystem::path path = native(s_files->path() / "one.vol");
        if (!boost::filesystem::exists(path)) {
            zv::test::AcquisitionPlan plan(uncropped());
            plan.timePoints = 1;
            plan.frames = [](const Location& location) { return framesAt(location, 1); };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    /// A .vol without frames, as an acquisition stopped before its first frame leaves it.
    static boost::filesystem::path noFrameVol()
    {
        const boost::filesystem::path path = native(s_files->path() / "none.vol");
        if (!boost::filesystem::exists(path)) {
            zv::test::AcquisitionPlan plan(uncropped());
            plan.timePoints = 1;
            plan.frames = [](const Location&) { return std::vector<zv::test::DispatchedFrame>(); };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    /// An .xvol of the chain locations B3 #0, B3 #1 and C5 #0 (areas without grid scan) with 4
    /// frames each (an RI volume each), the file of B3 #1 removed afterwards.
    static boost::filesystem::path chainXvol()
    {
        const boost::filesystem::path path = native(s_files->path() / "chain" / "chain.xvol");
        if (!boost::filesystem::exists(path)) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {chainB3First(), chainB3Second(), chainC5()};
            plan.areas = {zv::test::areaOf(1, 0, 1, 7, 1), zv::test::areaOf(2, 0, 2, 7, 1)};
            plan.timePoints = 4;
            plan.frames = [](const Location& location) { return framesAt(location, 4); };
            zv::test::writeAcquisition(path, plan);
            if (::testing::Test::HasFatalFailure())
                return path;
            storage::OpenedFilesCoordinator reader;
            EXPECT_TRUE(reader.load(path));
            const storage::AssayIndex index = reader.mainXvolFile().index();
            for (const storage::VolMetaData& vol : index.volMetaData()) {
                if (vol.location().quickID() == chainB3Second().quickID())
                    boost::filesystem::remove(path.parent_path() / vol.filename().value());
            }
            reader.close(false);
        }
        return path;
    }

    /// An .xvol of C5 #0 in an area with a grid scan of 2 positions, 3 frames (an RI volume
    /// each) at each position.
    static boost::filesystem::path gridXvol()
    {
        const boost::filesystem::path path = native(s_files->path() / "grid" / "grid.xvol");
        if (!boost::filesystem::exists(path)) {
            boost::filesystem::create_directories(path.parent_path());
            zv::test::AcquisitionPlan plan(uncropped());
            plan.locations = {locationC5()};
            plan.areas = {zv::test::areaOf(2, 0, 2, 7, 2)};
            plan.timePoints = 3;
            plan.frames = [](const Location& location) {
                std::vector<zv::test::DispatchedFrame> frames;
                for (int position = 0; position < 2; ++position)
                    for (int cycle = 0; cycle < 3; ++cycle)
                        frames.emplace_back(volumeOf(location, cycle, position));
                return frames;
            };
            zv::test::writeAcquisition(path, plan);
        }
        return path;
    }

    /// The application's coordinator opens path instead of the 7-frame .vol.
    void open(const boost::filesystem::path& path)
    {
        ASSERT_FALSE(HasFatalFailure()) << "the acquisition was not written";
        m_coordinator.close(false);
        ASSERT_TRUE(m_coordinator.load(path));
    }

    std::unique_ptr<Exporter> exporterFor(const std::vector<Location>& preselection)
    {
        return std::make_unique<Exporter>(m_coordinator, *m_manager, listOf(preselection));
    }

    std::unique_ptr<Exporter> renderingExporter(int currentFrame, std::pair<int, int> range = {-1, -1})
    {
        return std::make_unique<Exporter>(m_coordinator, *m_manager, currentFrame, Rendering::RenderingParams{}, range);
    }

    inline static std::unique_ptr<zv::test::TemporaryDir> s_files;
    inline static std::map<int, std::vector<boost::filesystem::path>> s_volFiles;
};

} // namespace zv::export_core::test
