#pragma once

// Acquisitions written as an acquisition writes them: through the opened-files coordinator and
// the storage image dispatcher, into a .vol (no location) or an .xvol (one .vol per location).
//
// Threads: runs on the caller's thread, which must be able to run an event loop (the dispatcher's
// promises are waited for on it).

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace zv::test {

/// One item the dispatcher writes; its annotations say where and when.
using DispatchedFrame = std::variant<framedata::RIVol, framedata::FluoImage>;

struct AcquisitionPlan
{
    explicit AcquisitionPlan(AlgorithmSettings algorithmSettings) : algorithm(std::move(algorithmSettings)) {}

    /// Empty: a .vol of the placeholder location; else an .xvol of these locations, in one area
    /// of the B column without grid scan unless areas are given.
    std::vector<Location> locations;
    /// The areas of an .xvol (their grid scans and fluorescence configurations); empty: the one
    /// area of the B column.
    std::vector<acquisition::ParametrizedArea> areas;
    /// The reconstruction settings stored with the acquisition (the dispatcher crops the volumes
    /// by them).
    AlgorithmSettings algorithm;
    /// Time points of the acquisition settings.
    int timePoints = 2;
    /// The items of one location, dispatched in this order.
    std::function<std::vector<DispatchedFrame>(const Location&)> frames;
    /// False: the volumes of an .xvol go to the location files only, without their projections
    /// and previews in the .xvol (an acquisition whose projections were lost).
    bool projections = true;
    /// True: every location of an .xvol gets a high calibration quality at every time point, after
    /// its items; the .xvol is then complete only when it holds each such frame's projection.
    bool calibQualities = false;
};

/// The record of a frame at location, taken at cycle (2 s a cycle), of a grid-scan tile or none (-1).
annotations::Annotations frameRecordOf(const Location& location, int cycle, int gridscan = -1);

/// A slices x side x side volume in water whose indices run from low to high in a pattern that
/// differs from cycle to cycle (voxels 0.1 x 0.1 x 0.2 µm).
framedata::RIVol patternedVolume(const Location& location, int cycle, int slices, int side, double low, double high,
                                 int gridscan = -1);

/// A side x side fluorescence image of channel whose pixels differ by channel and cycle.
framedata::FluoImage patternedFluoImage(const Location& location, FluoChannel channel, int cycle, int side);

/// The plain acquisition: a small volume (smallVolumes) of every location at each of timePoints
/// time points, locations as in AcquisitionPlan.
AcquisitionPlan volumeSeries(int timePoints, std::vector<Location> locations = {});

/// Writes the acquisition at path and closes it; a write that fails or does not end fails the
/// current test (gtest fatal failure).
void writeAcquisition(const boost::filesystem::path& path, const AcquisitionPlan& plan);

} // namespace zv::test
