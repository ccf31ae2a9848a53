/*
 * Makes small frames whose contents follow fixed formulas, so a test can work out the expected
 * value at each position. The frame makers take the same location, index and cycle and pass them
 * to frameAnnotations, which keeps the records of frames from one cycle consistent with each
 * other.
 */
#pragma once

// Frames of a running acquisition for the dispatcher tests and the crash helper: small volumes
// (16 x 16 x 4 voxels) with the reconstruction settings that crop them, fluorescence, white-light
// and hologram images, each annotated with its location, grid-scan index and cycle.

#include "storage/testing/XvolFixtures.h"

#include <definitions/algorithm/AlgorithmSettings.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/RIVol.h>

#include <chrono>
#include <memory>

namespace zv::test {

// The volume size and the target dimensions in smallVolumes both come from these constants, so
// they change together.
inline constexpr int SMALL_DEPTH = 4;
inline constexpr int SMALL_SIZE = 16;

/// Reconstruction settings of small volumes: 16 x 16 x 4 voxels, a border of 2 cropped away; the
/// projection over the slices -1 to 2 around the centre (all four).
inline AlgorithmSettings smallVolumes()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(SMALL_SIZE);
    reconstruction.targetDims().y().setValue(SMALL_SIZE);
    reconstruction.targetDims().z().setValue(SMALL_DEPTH);
    // As a fraction of the side length this gives the border: 0.125 * 16 = 2 voxels.
    reconstruction.apodization().setValue(0.125);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

inline annotations::Annotations frameAnnotations(const Location& location, int index, int cycle)
{
    // Cycles are 2 s apart, so cycle 3 is stamped 6 s.
    return annotations::Annotations(Seconds(2.0 * cycle), location, index, cycle);
}

inline framedata::RIVol volumeAt(const Location& location, int index, int cycle)
{
    auto data = std::make_unique<float[]>(SMALL_DEPTH * SMALL_SIZE * SMALL_SIZE);
    // The remainder runs from 0 to 299, which keeps the indices between 1.33 and about 1.42. The
    // cycle shifts the pattern: voxel 0 is 1.33 in cycle 0 and 1.3303 in cycle 1, so volumes of
    // successive cycles can be told apart.
    for (int i = 0; i < SMALL_DEPTH * SMALL_SIZE * SMALL_SIZE; ++i)
        data[i] = 1.33f + 0.0003f * static_cast<float>((i * 7 + cycle) % 300);
    const annotations::RIVol annotations(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                         2, "water", RIType(1.33), RIType(1.33), RIType(1.45), false, false, 90, 100.0,
                                         frameAnnotations(location, index, cycle));
    return framedata::RIVol({SMALL_DEPTH, SMALL_SIZE, SMALL_SIZE}, std::move(data), annotations);
}

inline framedata::FluoImage fluoAt(const Location& location, int index, int cycle)
{
    auto data = std::make_unique<unsigned char[]>(SMALL_SIZE * SMALL_SIZE);
    // The pixels do not depend on the cycle; images of two cycles differ in their annotations.
    // Values run from 0 to 250 and then restart, so pixel 251 is 0 again.
    for (int i = 0; i < SMALL_SIZE * SMALL_SIZE; ++i)
        data[i] = static_cast<unsigned char>(i % 251);
    const FluoParameters parameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.1), 10, 50,
                                    DistanceMicrometres(1.0));
    return framedata::FluoImage({SMALL_SIZE, SMALL_SIZE}, std::move(data),
                                FluoAnnotations(parameters, frameAnnotations(location, index, cycle)));
}

inline framedata::WhiteLight whiteLightAt(const Location& location, int index, int cycle)
{
    auto data = std::make_unique<unsigned char[]>(SMALL_SIZE * SMALL_SIZE);
    // The complement of the fluoAt pattern, falling from 255 to 5 before it restarts, so the two
    // kinds of image cannot be confused.
    for (int i = 0; i < SMALL_SIZE * SMALL_SIZE; ++i)
        data[i] = static_cast<unsigned char>(255 - i % 251);
    return framedata::WhiteLight({SMALL_SIZE, SMALL_SIZE}, std::move(data), frameAnnotations(location, index, cycle));
}

inline framedata::HoloStack holoAt(const Location& location, int index, int cycle)
{
    auto data = std::make_unique<unsigned char[]>(2 * 8 * 8);
    // The count must equal 2 * 8 * 8. From i = 86 on the product exceeds a byte and wraps: 258 is
    // stored as 2.
    for (int i = 0; i < 128; ++i)
        data[i] = static_cast<unsigned char>(3 * i);
    return framedata::HoloStack({2, 8, 8}, std::move(data),
                                annotations::HoloStack(BandPass1024(256.0, 250.0, 170.0, "BandPass"),
                                                       frameAnnotations(location, index, cycle)));
}

} // namespace zv::test
