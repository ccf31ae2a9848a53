#pragma once

// Acquisitions for the data-operations tests, written through storage's image dispatcher as an
// acquisition writes them (storage_testing's writeAcquisition): .xvol experiments of single and
// grid-scan locations in named areas with volumes (hence stored projections) and fluorescence
// images, and single .vol files of the placeholder location (no well). The .vol of one location
// of an .xvol is a .vol with a well.
//
// Threads: the caller's thread, which must be able to run an event loop.

#include <definitions/FrameIdentifier.h>
#include <definitions/ImageIdentifier.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::data_ops::testing {

/// Side of every tile and image the builders write.
inline constexpr int TILE = 64;

/// columns x rows positions 1e-4 m apart, x growing to the right, y shrinking downwards, visited
/// row by row (serpentine: every other row from the right).
acquisition::GridScan rasterGrid(int columns, int rows, bool serpentine = false);
/// count positions all at the location itself: the grid scan tells its size only.
acquisition::GridScan unplacedGrid(int count);

/// An area named name over the wells (x0, y0) to (x1, y1), with that grid scan and a
/// fluorescence configuration of the channels (none: no fluorescence).
acquisition::ParametrizedArea namedArea(const std::string& name, int x0, int y0, int x1, int y1,
                                        const acquisition::GridScan& grid,
                                        const std::vector<FluoChannel>& channels = {}, int fireEach = 1);

/// The pixel pattern of the tile at (grid-scan index, cycle), different for every tile.
unsigned char fluoPixel(int index, int cycle, FluoChannel channel, int row, int column);
float riPixel(int index, int cycle, int slice, int row, int column);

struct ExperimentPlan
{
    std::vector<Location> locations;
    /// The area of each location decides its grid scan: more than one position gives tiles 0 to
    /// n - 1, otherwise the location is single (index -1).
    std::vector<acquisition::ParametrizedArea> areas;
    int cycles = 2;
    /// Fluorescence images of every frame, one per channel.
    std::vector<FluoChannel> channels;
    int fireEach = 1;
    /// Slices of the volumes; their projections span every slice.
    int depth = 4;
    bool volumes = true;
    /// When it answers true for (location, index, cycle, channel), that fluorescence image is
    /// left out.
    std::function<bool(const Location&, int, int, FluoChannel)> skipFluo;
    /// When it answers true for (location, index, cycle), that volume is left out.
    std::function<bool(const Location&, int, int)> skipVolume;
    /// The refractive index of the voxel (location, index, cycle, slice, row, column); riPixel's
    /// pattern when empty.
    std::function<float(const Location&, int, int, int, int, int)> voxel;
    /// False: the volumes' projections are not stored in the .xvol (the location files hold the
    /// volumes all the same).
    bool projections = true;
    /// True: a high calibration quality for every location and cycle, so that the .xvol is
    /// complete only when it holds their projections.
    bool calibQualities = false;
};

/// Writes the .xvol at path (an .xvol extension) and closes it.
void writeExperiment(const boost::filesystem::path& path, const ExperimentPlan& plan);

/// Spoils the stored bytes of the array entry of id inside the .xvol at path, in place: reading
/// it fails the entry's CRC check, every other entry reads as before.
void damageArrayEntry(const boost::filesystem::path& path, const ImageIdentifier& id);

/// Writes the fluorescence preview of frame and channel inside the .xvol at path again with
/// annotations that hold no fluorescence record, so that it no longer converts to a fluorescence
/// image; every other entry reads as before.
void dropFluoRecord(const boost::filesystem::path& path, const FrameIdentifier& frame, FluoChannel channel);
/// The .vol files of the locations of the .xvol at path.
std::vector<boost::filesystem::path> locationVolFiles(const boost::filesystem::path& xvolPath);

struct VolPlan
{
    int frames = 2;
    /// Volumes of depth x TILE x TILE voxels; the projections of a .vol need at least 30 slices.
    int depth = 32;
    /// The slice of the volumes where the structure is, -1 for none.
    int focusSlice = 16;
    std::vector<FluoChannel> channels;
    int fireEach = 1;
};

/// Writes a .vol of the placeholder location (no well) at path, with one area of that
/// fluorescence configuration, and closes it.
void writeSingleVol(const boost::filesystem::path& path, const VolPlan& plan);

} // namespace zv::data_ops::testing
