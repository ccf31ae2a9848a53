// The .xvol archive reader (outside input: an experiment comes from anywhere, and its working
// directory is read in place of the archive's documents). The first byte picks the document the
// rest of the input replaces in an archive of one stored frame: the index, the image list, the
// array list, the quality list (each in the working directory), the frame's array entry, the
// whole archive file, or the journal of the lists (in the working directory). The archive is then opened for writing
// and everything it lists is read; neither the opening, refused or not, nor the reads may change the archive file.

#include "FuzzSupport.h"

#include <storage/accessors/FolderAccessor.h>
#include <storage/accessors/ZipAccessor.h>
#include <storage/xvol_files/XvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/annotations/RIPlane.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
using Seconds = std::chrono::duration<double>;

const zv::Location& frameLocation()
{
    static const zv::Location location(zv::WellAddress(1, 2, ""), zv::Position(), 0, "location", "Location");
    return location;
}

zv::storage::AssayIndex experiment()
{
    zv::LocationList locations;
    locations.push_back(frameLocation());
    const zv::acquisition::ParametrizedArea area("area", zv::acquisition::GridScan(), 1, zv::FluoParametersList(),
                                                 zv::WellAddress(0, 0, ""), zv::WellAddress(3, 3, ""),
                                                 zv::acquisition::ParametrizedArea::UserAnnotations());
    const zv::AcquisitionSettings settings(Seconds(2.0), 3, -1, "water", zv::RIType(1.33), false, "/fuzz.xvol",
                                           locations, zv::WellPlate(), false,
                                           zv::acquisition::ParametrizedAreaList(area));
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    return zv::storage::AssayIndex(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                   zv::SetupMetadata(settings, "Set-up"), algorithm, zv::HardwareAutofocusSettings(),
                                   zv::storage::VolMetaDataList(), zv::acquisition::PauseInformationList(), false);
}

zv::FrameIdentifier frame()
{
    return zv::FrameIdentifier(zv::CycleId(0), frameLocation(), -1);
}

/// A folder removed with the process's static objects.
struct OwnFolder
{
    fs::path path;
    ~OwnFolder()
    {
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

/// A folder of the harness's own, holding the archive of one stored frame, made once.
const fs::path& folder()
{
    static const OwnFolder own{[] {
        char pattern[] = "/tmp/zv-fuzz-xvol-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        const fs::path root(made);
        auto values = std::make_unique<float[]>(12);
        for (int i = 0; i < 12; ++i)
            values[i] = 1.33f + 0.01f * static_cast<float>(i);
        const zv::annotations::RIVol volume(
            zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 1, "water",
            zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.45), false, false, 90, 100.0,
            zv::annotations::Annotations(Seconds(1.0), frameLocation(), -1, 0));
        const zv::framedata::RIPlane plane({3, 4}, std::move(values), zv::annotations::RIPlane(volume, 0));
        zv::storage::XvolArchive archive((root / "template.xvol").string(), experiment());
        archive.storeMaxProjAndPreview(frame(), plane, false);
        archive.storeCalibQuality(0, frameLocation(), zv::CalibrationQuality::High);
        if (!archive.save())
            std::abort();
        return root;
    }()};
    return own.path;
}

fs::path freshCopy()
{
    const fs::path archive = folder() / "input.xvol";
    fs::remove_all(folder() / "input.xvol.workdir");
    fs::copy_file(folder() / "template.xvol", archive, fs::copy_options::overwrite_existing);
    fs::create_directories(folder() / "input.xvol.workdir");
    return archive;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void readEverything(const fs::path& path)
{
    const auto attempt = [](const auto& read) {
        try {
            read();
        } catch (const std::exception&) {
            // the documented refusals: missing entries, damaged streams and records, names of
            // unknown locations, qualities of locations outside every area
        }
    };
    const std::string before = fileBytes(path);
    std::unique_ptr<zv::storage::XvolArchive> archive;
    attempt([&] { archive = std::make_unique<zv::storage::XvolArchive>(path.string(), zv::storage::READ_WRITE); });
    if (!archive) {
        zv::fuzz::check(fileBytes(path) == before, "a refused opening leaves the archive as it was");
        return;
    }
    attempt([&] { archive->xvolIsComplete(); });
    attempt([&] { archive->findLastTimepoint(); });
    for (const zv::ImageIdentifier& id : archive->allAvailableArrays()) {
        attempt([&] { archive->maxProj(zv::FrameIdentifier(id.cycle, id.location, id.index)); });
    }
    for (const zv::ImageIdentifier& id : archive->allAvailableContents()) {
        const zv::FrameIdentifier frame(id.cycle, id.location, id.index);
        attempt([&] {
            if (id.content.first == zv::ContentType::Fluo)
                archive->fluoPreview(frame, id.content.second);
            else
                archive->riPreview(frame);
        });
    }
    archive.reset();
    zv::fuzz::check(fileBytes(path) == before, "an opening followed by reads leaves the archive as it was");
}

void inWorkingDirectory(const std::string& name, const QByteArray& document)
{
    const fs::path archive = freshCopy();
    zv::storage::FolderAccessor(folder() / "input.xvol.workdir", nullptr).writeFile(document, name);
    readEverything(archive);
}

void asArrayEntry(const QByteArray& entry)
{
    const fs::path archive = freshCopy();
    zv::storage::open_mode mode = zv::storage::READ_WRITE;
    {
        zv::storage::ZipAccessor zip(archive, mode, nullptr);
        zip.open(mode);
        zip.writeFile(entry, "00000_0102000_-1_MIP.bin");
    }
    readEverything(archive);
}

void asArchive(const QByteArray& file)
{
    const fs::path archive = folder() / "input.xvol";
    fs::remove_all(folder() / "input.xvol.workdir");
    {
        std::ofstream stream(archive.string(), std::ios::binary | std::ios::trunc);
        stream.write(file.constData(), static_cast<std::streamsize>(file.size()));
    }
    readEverything(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size,
                         {[](const QByteArray& file) { inWorkingDirectory("index.json", file); },
                          [](const QByteArray& file) { inWorkingDirectory("image_list.json", file); },
                          [](const QByteArray& file) { inWorkingDirectory("array_list.json", file); },
                          [](const QByteArray& file) { inWorkingDirectory("calibration_qualities.json", file); },
                          asArrayEntry, asArchive,
                          [](const QByteArray& file) { inWorkingDirectory("lists.journal", file); }});
    return 0;
}
