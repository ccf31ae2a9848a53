#pragma once

// The files of the data-operations and export bridges' tests, written once per program with the
// data operations' test support: "complete", an .xvol "X.xvol" of two single locations (B3, B4)
// with refractive-index volumes of 32 slices and GFP fluorescence at two cycles, 64 x 64 frames,
// every frame's projection stored; "without-projections", the same whose .xvol lost them; a
// segmentation result "R1" over masks at B3; on first use, "depth-<n>", the "complete" plan with
// volumes of n slices. The tests work on copies.

#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <testsupport/TemporaryDir.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zv::webpanel::test {

class DataOpsFixtures
{
public:
    static void write()
    {
        if (s_folder)
            return;
        s_folder = std::make_unique<zv::test::TemporaryDir>();
        data_ops::testing::ExperimentPlan plan = completePlan(32);
        data_ops::testing::writeExperiment(root() / "complete" / "X.xvol", plan);
        plan.projections = false;
        data_ops::testing::writeExperiment(root() / "without-projections" / "X.xvol", plan);
    }

    /// The copy in folder of the "complete" acquisition with volumes of depth slices; its .xvol.
    static boost::filesystem::path copyXvolOfDepth(int depth, const std::filesystem::path& folder)
    {
        write();
        const std::string fixture = "depth-" + std::to_string(depth);
        if (!boost::filesystem::exists(root() / fixture))
            data_ops::testing::writeExperiment(root() / fixture / "X.xvol", completePlan(depth));
        return copyXvol(fixture, folder);
    }

    /// The fixture's files copied into folder/fixture; the copy of its .xvol.
    static boost::filesystem::path copyXvol(const std::string& fixture, const std::filesystem::path& folder)
    {
        const boost::filesystem::path to = boost::filesystem::path(folder.string()) / fixture;
        copyFolder(root() / fixture, to);
        return to / "X.xvol";
    }

    /// Result "R1" with the population "cells" over masks at B3 #0, cycles 0 and 1, with
    /// fluorescence; its id.
    static storage::ResultId fillSegmentation(storage::SegmentationStorage& storage)
    {
        const Location b3 = data_ops::testing::locationAt(1, 2, 0);
        data_ops::testing::SegBuilder builder(storage);
        const storage::ResultId result = builder.addResult("R1");
        builder.addPopulation(result, storage::PopulationId(1), "cells", {"ff0000", "00ff00"});
        storage::MaskImage mask({64, 64});
        for (std::size_t i = 0; i < 64 * 64; ++i)
            mask.data()[i] = i < 64 * 32 ? 1 : 2;
        for (int cycle : {0, 1}) {
            builder.addMask(result, storage::PopulationId(1), b3, CycleId(cycle), mask);
            builder.transaction().addFluo(data_ops::testing::fluoImage(64, 64, b3, cycle, FluoChannel::GFP));
        }
        builder.commit();
        return result;
    }

    /// Every file below folder, as paths relative to it.
    static std::set<std::string> filesBelow(const boost::filesystem::path& folder)
    {
        std::set<std::string> files;
        if (!boost::filesystem::exists(folder))
            return files;
        for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
            if (boost::filesystem::is_regular_file(it->symlink_status()))
                files.insert(it->path().lexically_relative(folder).string());
        }
        return files;
    }

private:
    static data_ops::testing::ExperimentPlan completePlan(int depth)
    {
        data_ops::testing::ExperimentPlan plan;
        plan.locations = {data_ops::testing::locationAt(1, 2, 0), data_ops::testing::locationAt(1, 3, 0)};
        plan.areas = {
            data_ops::testing::namedArea("area", 1, 0, 1, 7, data_ops::testing::rasterGrid(1, 1), {FluoChannel::GFP})};
        plan.channels = {FluoChannel::GFP};
        plan.cycles = 2;
        plan.depth = depth;
        plan.calibQualities = true;
        return plan;
    }

    static boost::filesystem::path root() { return boost::filesystem::path(s_folder->path().string()); }

    static void copyFolder(const boost::filesystem::path& from, const boost::filesystem::path& to)
    {
        boost::filesystem::create_directories(to);
        for (const auto& entry : boost::filesystem::directory_iterator(from)) {
            if (boost::filesystem::is_directory(entry.path()))
                copyFolder(entry.path(), to / entry.path().filename());
            else
                boost::filesystem::copy_file(entry.path(), to / entry.path().filename());
        }
    }

    static inline std::unique_ptr<zv::test::TemporaryDir> s_folder;
};

/// Catches the local files and folders that the code under test opens on the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "handle"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;

public slots:
    void handle(const QUrl& url) { urls.push_back(url); }
};

} // namespace zv::webpanel::test
