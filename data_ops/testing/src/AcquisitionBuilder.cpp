/*
 * Builds synthetic acquisitions for tests and spoils chosen entries of the finished files. The
 * writers turn a plan into an acquisition plan whose frames callback generates the volumes and
 * fluorescence images of a location, then hand it to the storage test writer. Pixel values come
 * from formulas over tile index, cycle and position, so a test can compute the value it expects
 * without reading it back. The two spoiling functions work on an .xvol that is already written,
 * and report problems through fatal test assertions.
 */
#include "data_ops/testing/AcquisitionBuilder.h"

#include <storage/testing/AcquisitionWriter.h>
#include <storage/accessors/libzip/ZipAccessorLZ.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/RIVol.h>
#include <framestore/processing/FrameDataUtils.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>

namespace zv::data_ops::testing {

namespace {

constexpr double STEP_M = 1e-4;

// The reconstruction is set to TILE x TILE x depth, the shape that volume() produces, so depth
// must be the one the volumes are generated with.
AlgorithmSettings algorithmFor(int depth, MipSettings mip)
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(TILE);
    reconstruction.targetDims().y().setValue(TILE);
    reconstruction.targetDims().z().setValue(depth);
    // Nothing cropped: tiles keep their 64 x 64 pixels.
    reconstruction.apodization().setValue(0.0);
    // Holograms of twice the tile, so that a fluorescence page of the tile's size, binned by two as
    // the configuration's fluorescence window is, covers the volumes' field at their voxel.
    ReconstructionData data = makeDefaultReconstructionData();
    data.hologramDimensions().x().setValue(2 * TILE);
    data.hologramDimensions().y().setValue(2 * TILE);
    return AlgorithmSettings(data, reconstruction, makeDefaultRegularizationSettings(), mip);
}

// Cycles are two seconds apart: cycle 3 is stamped 6.0 s. The tile index does not enter the time,
// so all tiles, volumes and images of one cycle share it.
annotations::Annotations at(const Location& location, int index, int cycle)
{
    return annotations::Annotations(std::chrono::duration<double>(2.0 * cycle), location, index, cycle);
}

// The settings here must stay equal to those in fluo(), so that the written images agree with the
// configuration of their area. No channels give an empty list.
FluoParametersList fluoList(const std::vector<FluoChannel>& channels, int fireEach)
{
    FluoParametersList list;
    for (const FluoChannel channel : channels)
        list.push_back(
            FluoParameters(channel, fireEach, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0)));
    return list;
}

// Voxels are stored slice by slice, then row by row: slice 1, row 2, column 3 lands at 4096 + 2 *
// 64 + 3 = 4227.
framedata::RIVol volume(const Location& location, int index, int cycle, int depth,
                        const std::function<float(int, int, int)>& voxel)
{
    const std::size_t plane = static_cast<std::size_t>(TILE) * TILE;
    auto data = std::make_unique<float[]>(plane * static_cast<std::size_t>(depth));
    for (int s = 0; s < depth; ++s)
        for (int r = 0; r < TILE; ++r)
            for (int c = 0; c < TILE; ++c)
                data[static_cast<std::size_t>(s) * plane + static_cast<std::size_t>(r) * TILE + c] = voxel(s, r, c);
    // The refractive indices in the record are constants and do not follow the voxels; a plan with
    // its own voxel function leaves them as they are.
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 2,
                                    "water", RIType(1.33), RIType(1.33), RIType(1.45), false, false, 90, 100.0,
                                    at(location, index, cycle));
    return framedata::RIVol({depth, TILE, TILE}, std::move(data), record);
}

framedata::FluoImage fluo(const Location& location, int index, int cycle, FluoChannel channel, int fireEach)
{
    auto data = std::make_unique<unsigned char[]>(static_cast<std::size_t>(TILE) * TILE);
    for (int r = 0; r < TILE; ++r)
        for (int c = 0; c < TILE; ++c)
            data[static_cast<std::size_t>(r) * TILE + c] = fluoPixel(index, cycle, channel, r, c);
    const FluoParameters parameters(channel, fireEach, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0));
    return framedata::FluoImage({TILE, TILE}, std::move(data), FluoAnnotations(parameters, at(location, index, cycle)));
}

} // namespace

acquisition::GridScan rasterGrid(int columns, int rows, bool serpentine)
{
    std::vector<Size2DProperty> positions;
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < columns; ++i) {
            // Odd rows run backwards in a serpentine grid: with 3 columns, row 1 visits columns 2,
            // 1, 0. The name is built from the column, not from the visiting order, so a place has
            // the same name in both kinds of grid.
            const int column = serpentine && row % 2 == 1 ? columns - 1 - i : i;
            positions.emplace_back(Distance(STEP_M * column), Distance(-STEP_M * row),
                                   "pos_" + std::to_string(row) + "x" + std::to_string(column), "");
        }
    }
    return acquisition::GridScan(positions);
}

// With every position at zero only the names differ, so no column or row can be derived from the
// coordinates.
acquisition::GridScan unplacedGrid(int count)
{
    std::vector<Size2DProperty> positions;
    for (int i = 0; i < count; ++i)
        positions.emplace_back(Distance(0.0), Distance(0.0), "pos_" + std::to_string(i), "");
    return acquisition::GridScan(positions);
}

acquisition::ParametrizedArea namedArea(const std::string& name, int x0, int y0, int x1, int y1,
                                        const acquisition::GridScan& grid, const std::vector<FluoChannel>& channels,
                                        int fireEach)
{
    return acquisition::ParametrizedArea(name, grid, 1, fluoList(channels, fireEach), WellAddress(x0, y0, ""),
                                         WellAddress(x1, y1, ""), acquisition::ParametrizedArea::UserAnnotations());
}

// The modulo keeps values within 0 to 249, which fits a byte. A single location has index -1, so
// its index term is zero. Row 2, column 3, index 0, cycle 1 gives 6 + 15 + 17 + 29 = 67, plus 41
// times the channel's enum value.
unsigned char fluoPixel(int index, int cycle, FluoChannel channel, int row, int column)
{
    return static_cast<unsigned char>(
        (row * 3 + column * 5 + (index + 1) * 17 + cycle * 29 + static_cast<int>(channel) * 41) % 250);
}

// Values run from 1.33 to about 1.3799 in steps of 0.0001. For index -1, cycle 1, slice 2, row 1,
// column 1 the sum is 7 + 3 + 0 + 13 + 2 = 25, hence 1.3325.
float riPixel(int index, int cycle, int slice, int row, int column)
{
    return 1.33f + 0.0001f * static_cast<float>((row * 7 + column * 3 + (index + 1) * 11 + cycle * 13 + slice) % 500);
}

void writeExperiment(const boost::filesystem::path& path, const ExperimentPlan& plan)
{
    // The integer division makes the projection range cover exactly depth slices around the
    // middle: depth 4 gives -1 to 2, depth 5 gives -2 to 2.
    zv::test::AcquisitionPlan acquisition(algorithmFor(plan.depth, MipSettings(-(plan.depth - 1) / 2, plan.depth / 2)));
    acquisition.locations = plan.locations;
    acquisition.areas = plan.areas;
    acquisition.timePoints = plan.cycles;
    acquisition.projections = plan.projections;
    acquisition.calibQualities = plan.calibQualities;
    const acquisition::ParametrizedAreaList areas(plan.areas);
    // The callback holds plan and areas by reference, so it may run only while this function does;
    // both outlive the writeAcquisition call below.
    acquisition.frames = [&plan, &areas](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        const auto area = areas.areaForLocation(location);
        // A location outside all areas counts as having one position and is written as a single
        // location.
        const int positions = area == areas.end() ? 1 : static_cast<int>(area->gridscan().size());
        std::vector<int> indices;
        if (positions > 1) {
            for (int i = 0; i < positions; ++i)
                indices.push_back(i);
        } else {
            indices.push_back(-1);
        }
        for (int cycle = 0; cycle < plan.cycles; ++cycle) {
            for (const int index : indices) {
                // An empty std::function throws when called, so each optional callback of the plan
                // is tested before use.
                if (plan.volumes && !(plan.skipVolume && plan.skipVolume(location, index, cycle))) {
                    frames.emplace_back(volume(location, index, cycle, plan.depth,
                                               [&plan, &location, index, cycle](int s, int r, int c) {
                                                   return plan.voxel ? plan.voxel(location, index, cycle, s, r, c)
                                                                     : riPixel(index, cycle, s, r, c);
                                               }));
                }
                for (const FluoChannel channel : plan.channels) {
                    if (plan.skipFluo && plan.skipFluo(location, index, cycle, channel))
                        continue;
                    frames.emplace_back(fluo(location, index, cycle, channel, plan.fireEach));
                }
            }
        }
        return frames;
    };
    zv::test::writeAcquisition(path, acquisition);
}

// Works on the raw bytes rather than through the archive code, so the stored checksum stays as it
// was and no longer fits the data. The file keeps its length, which leaves the offsets of all
// other entries valid.
void damageArrayEntry(const boost::filesystem::path& path, const ImageIdentifier& id)
{
    const std::string name = framedata::utils::makeUniqueName(id).toStdString() + storage::xvol::ARRAY_SUFFIX;
    std::fstream file(path.string(), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Every local header of the entry: its data starts after the 30 fixed bytes, the name and the
    // extra field.
    const std::string signature("PK\x03\x04", 4);
    bool found = false;
    // The signature can also turn up by chance inside entry data; the name comparison below drops
    // such hits. The loop goes on after a match, so if the name is stored more than once, each
    // copy is damaged.
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        // The fixed part of the header has to lie within the file before its length fields are
        // read.
        if (at + 30 > bytes.size())
            break;
        // ZIP numbers are little-endian: bytes 0x2C 0x01 read as 300. The cast through unsigned
        // char stops bytes from 0x80 up being sign-extended where char is signed.
        const auto u16 = [&bytes](std::size_t offset) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset]))
                   | static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
        };
        const std::size_t nameLength = u16(at + 26);
        const std::size_t extraLength = u16(at + 28);
        // The whole stored name is compared, so an entry whose name merely begins with the wanted
        // one does not match.
        if (bytes.compare(at + 30, nameLength, name) != 0)
            continue;
        const std::size_t data = at + 30 + nameLength + extraLength;
        for (std::size_t i = data; i < data + 16 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        found = true;
    }
    // A fatal assertion returns from this function only, here before anything is written; the
    // calling test runs on unless it checks for the failure.
    ASSERT_TRUE(found) << "no entry " << name << " in " << path;
    file.clear();
    // A file stream needs a seek when it turns from reading to writing, and the start is where the
    // same-length content must go.
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
}

// Takes the preview PNG out of the archive, removes one child from the JSON in its text
// annotations and stores the same pixels under the same name. The archive is written to last, so a
// failed assertion leaves the entry as it was.
void dropFluoRecord(const boost::filesystem::path& path, const FrameIdentifier& frame, FluoChannel channel)
{
    const std::string name =
        framedata::utils::makeUniqueName(storage::xvol::fluoPreviewId(frame, channel)).toStdString()
        + storage::xvol::PREVIEW_SUFFIX;
    storage::ZipAccessorLZ archive(path, storage::open_mode::READ_WRITE, nullptr);
    QByteArray png = archive.readFile(name);
    QBuffer input(&png);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, "PNG");
    const QString key = QString::fromStdString(storage::xvol::ANNOTATIONS_TEXT_KEY);
    QJsonObject annotations = QJsonDocument::fromJson(reader.text(key).toUtf8()).object();
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << name;
    // The property form: the record's children in "value", each named by "name".
    QJsonArray children = annotations.value("value").toArray();
    const QString fluoKey = QString::fromStdString(FluoParameters::prop_key());
    // The search ends at children.size() when no child has the key, which the assertion below
    // turns into a test failure before removeAt is reached.
    qsizetype fluo = 0;
    while (fluo < children.size() && children.at(fluo).toObject().value("name").toString() != fluoKey)
        ++fluo;
    ASSERT_LT(fluo, children.size()) << name;
    children.removeAt(fluo);
    // toArray gave a copy, so the shortened array has to be put back for the removal to count.
    annotations.insert("value", children);
    QByteArray rewritten;
    QBuffer output(&rewritten);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "PNG");
    // The text must be set before write, which puts it into the PNG together with the pixels.
    writer.setText(key, QString::fromUtf8(QJsonDocument(annotations).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(writer.write(image));
    archive.writeFile(rewritten, name);
    archive.close();
}

std::vector<boost::filesystem::path> locationVolFiles(const boost::filesystem::path& xvolPath)
{
    std::vector<boost::filesystem::path> files;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(storage::xvol::volFilesFolder(xvolPath))) {
        if (entry.path().extension() == ".vol")
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting gives tests the same sequence on every
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

void writeSingleVol(const boost::filesystem::path& path, const VolPlan& plan)
{
    zv::test::AcquisitionPlan acquisition(algorithmFor(plan.depth, MipSettings()));
    acquisition.timePoints = plan.frames;
    acquisition.areas = {acquisition::ParametrizedArea(fluoList(plan.channels, plan.fireEach))};
    acquisition.frames = [&plan](const Location&) {
        std::vector<zv::test::DispatchedFrame> frames;
        // The callback ignores the location it is given and stamps the placeholder on all frames,
        // with index -1 as there are no tiles.
        const Location placeholder = storage::LocationToVolFileManager::placeholderLocation();
        for (int frame = 0; frame < plan.frames; ++frame) {
            const int focus = plan.focusSlice;
            // The checkerboard has squares of 4 x 4 pixels: row 0, column 0 is 1.40 and row 0,
            // column 4 is 1.33. A focus of -1 equals no slice, so the whole volume is then flat.
            frames.emplace_back(volume(placeholder, -1, frame, plan.depth, [focus, frame](int s, int r, int c) {
                // A checkerboard in the focus slice, flat elsewhere: the best focus is there.
                if (s == focus)
                    return ((r / 4 + c / 4) % 2 == 0) ? 1.40f : 1.33f;
                // The background varies only in the fifth decimal, far below the checkerboard's
                // contrast, yet shifts with the frame: frame 1 with r + c = 2 gives 1.33503.
                return 1.335f + 0.00001f * static_cast<float>(frame + (r + c) % 3);
            }));
            for (const FluoChannel channel : plan.channels)
                frames.emplace_back(fluo(placeholder, -1, frame, channel, plan.fireEach));
        }
        return frames;
    };
    zv::test::writeAcquisition(path, acquisition);
}

} // namespace zv::data_ops::testing
