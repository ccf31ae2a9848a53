#pragma once

// Stored acquisitions for the offline reconstruction tests and benchmark: hologram stacks that the
// optical bench renders of a sphere in focus (1024 x 1024 holograms, once per process), the host
// generator's settings for them (256 x 256 fields, regularisation on with no iteration, so that
// the digital refocus runs), and .vol and .xvol acquisitions written through the opened-files
// coordinator and the storage image dispatcher, as an acquisition writes them.

#include <algochain/VolumeGenerator.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::test::offline {

using Seconds = std::chrono::duration<double>;

inline constexpr int HOLOGRAMS = 8;
inline constexpr int HOLO = 1024;
inline constexpr int FIELD = 256;
inline constexpr int DEPTH = 16;

/// Firmware identifiers: ZVK1 has no hardware autofocus, ZVK2 has one.
inline const std::string ZVK1 = "ZV-K5";
inline const std::string ZVK2 = "ZV-K2";

/// The bench's turn of holograms, annotated with the frame it stands for.
framedata::HoloStack stackAt(const Location& location, int gridscanIndex, int cycle, Seconds time);
/// The reconstruction of the bench's holograms.
AlgorithmSettings benchSettings();
std::unique_ptr<algochain::VolumeGenerator> makeGenerator();
/// A volume of the bench's sizes (values from the generator's first run) annotated as that frame.
framedata::RIVol volumeAt(const Location& location, int gridscanIndex, int cycle, Seconds time);

Location locationAt(int x, int y, int number);
/// An area over the wells (x0, y0) to (x1, y1) without grid scan, RI volumes every fireEach cycles.
acquisition::ParametrizedArea areaOver(int x0, int y0, int x1, int y1, int fireEach);
MicroscopeDescription microscope(const std::string& model);

/// A .vol at path holding the frames 0 .. frames - 1 (time 2 s x cycle) with holograms only.
void writeVolAcquisition(const std::filesystem::path& path, const std::string& model, int frames);

/// One frame of an .xvol acquisition: holograms only (pending), or holograms and a volume, whose
/// projection and preview reach the archive unless projectionInArchive is false.
struct StoredFrame
{
    Location location;
    int cycle = 0;
    bool withVolume = false;
    bool projectionInArchive = true;
};

/// An .xvol at path over the locations and areas, holding the frames, finished and closed.
void writeXvolAcquisition(const std::filesystem::path& path, const std::vector<Location>& locations,
                          const std::vector<acquisition::ParametrizedArea>& areas,
                          const std::vector<StoredFrame>& frames);

/// The frame time of a cycle at the location-th place of the run.
Seconds timeOf(int cycle, int location);

} // namespace zv::test::offline
