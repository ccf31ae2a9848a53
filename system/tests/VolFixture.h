#pragma once

// A small .vol of this test folder: three time points (0.5 s, 1.5 s, 2.5 s) of a small volume,
// written as an acquisition writes it, through the storage image dispatcher.

#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>

#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <vector>

namespace zv::system::test {

inline framedata::RIVol volumeAtTime(const Location& location, int cycle, double seconds)
{
    auto data = std::make_unique<float[]>(zv::test::SMALL_DEPTH * zv::test::SMALL_SIZE * zv::test::SMALL_SIZE);
    for (int i = 0; i < zv::test::SMALL_DEPTH * zv::test::SMALL_SIZE * zv::test::SMALL_SIZE; ++i)
        data[i] = 1.33f + 0.0003f * static_cast<float>((i * 7 + cycle) % 300);
    const annotations::RIVol annotations(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                         2, "water", RIType(1.33), RIType(1.33), RIType(1.45), false, false, 90, 100.0,
                                         annotations::Annotations(zv::test::Seconds(seconds), location, -1, cycle));
    return framedata::RIVol({zv::test::SMALL_DEPTH, zv::test::SMALL_SIZE, zv::test::SMALL_SIZE}, std::move(data),
                            annotations);
}

/// The three time points, with fluorescence at the first when withFluorescence.
inline void writeThreeTimePoints(const boost::filesystem::path& path, bool withFluorescence = false)
{
    zv::test::AcquisitionPlan plan(zv::test::smallVolumes());
    plan.timePoints = 3;
    plan.frames = [withFluorescence](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        for (int cycle = 0; cycle < 3; ++cycle)
            frames.emplace_back(volumeAtTime(location, cycle, 0.5 + cycle));
        if (withFluorescence) {
            framedata::FluoImage fluo = zv::test::fluoAt(location, -1, 0);
            frames.emplace_back(std::move(fluo));
        }
        return frames;
    };
    zv::test::writeAcquisition(path, plan);
}

} // namespace zv::system::test
