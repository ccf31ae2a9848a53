// The reader of legacy volume-buffer files behind the .vol archive (outside input: old
// acquisitions come from anywhere). The input is the file: written as a .vol in a folder of the
// harness's own and opened read only through the archive, which builds the acquisition index from
// the file's frame times and annotations; then every frame's index record is read, and the
// volumes of small frames. Neither the opening, refused or not, nor the reads may change the
// file, and the index's frame period is either unknown (-1 ms) or not negative.

#include "FuzzSupport.h"

#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/FrameIndex.h>

#include <definitions/sarnik/zv_paths.h>
#include <volcodec/IAnnotationIndex.h>
#include <volcodec/VBException.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = boost::filesystem;

// Volumes larger than this are not read: their buffers alone would dominate a run.
constexpr long long MAX_VOXELS = 1 << 18;
constexpr std::size_t MAX_FRAMES = 4;

/// A folder removed with the process's static objects, with an application configuration of its
/// own: opening a legacy file reads the reconstruction defaults from it, never the user's.
struct OwnFolder
{
    fs::path path;
    std::shared_ptr<fs::path> config;
    ~OwnFolder()
    {
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder()
{
    static const OwnFolder own = [] {
        char pattern[] = "/tmp/zv-fuzz-legacy-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        OwnFolder folder{fs::path(made), std::make_shared<fs::path>(fs::path(made) / "config" / "appconfig.xml")};
        fs::create_directories(folder.config->parent_path());
        zv::tests::pushTestingAppConfigPath(folder.config);
        return folder;
    }();
    return own.path;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

/// The documented refusals: the archive's own errors and the legacy reader's file and annotation
/// errors; anything else escapes and is a finding.
template <class F>
bool refusalsExpected(F&& action)
{
    try {
        action();
        return true;
    } catch (const zv::Exception&) {
    } catch (const VBException&) {
    } catch (AnnotErr_t) {
    }
    return false;
}

void readEverything(zv::storage::VolArchive& archive)
{
    const zv::storage::AcquisitionIndex& index = archive.index();
    const double period = index.acquisitionSettings().measurementPeriod().value().count();
    zv::fuzz::check(period == -0.001 || (std::isfinite(period) && period >= 0.0),
                    "the frame period is unknown or not negative");
    const auto& dims = index.reconstructionSettings().targetDims();
    const long long voxels = static_cast<long long>(dims.x().value()) * dims.y().value() * dims.z().value();
    std::size_t frames = 0;
    for (const auto& description : index.frames()) {
        if (frames++ == MAX_FRAMES)
            break;
        const auto time = description.time().value();
        std::optional<zv::storage::FrameIndex> frame;
        if (!refusalsExpected([&] { frame.emplace(archive.frameIndex(time)); }))
            continue;
        if (voxels < 0 || voxels > MAX_VOXELS)
            continue;
        for (const auto& file : frame->files())
            refusalsExpected([&] { (void)archive.rawFileData(time, file); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path path = folder() / "input.vol";
    boost::system::error_code ignored;
    fs::remove_all(folder() / "input.vol.workdir", ignored);
    {
        std::ofstream stream(path.string(), std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string before = zv::fuzz::text(data, size);
    {
        zv::storage::VolArchive archive(path);
        if (refusalsExpected([&] { archive.open(zv::storage::READ_ONLY); }))
            readEverything(archive);
    }
    zv::fuzz::check(fileBytes(path) == before, "an opening and its reads leave the legacy file as it was");
    return 0;
}
