/*
 * Presents one old volume file as a read-only archive of index, volume and hologram files. Opening
 * loads the reader and turns its parameters into one acquisition index and one index per frame,
 * which are kept in memory as bytes. Reading resolves a name: "index.json" alone is the
 * acquisition index, while "<milliseconds>/<element>" picks the frame by its time and then the
 * element. Voxels and holograms are decoded from the reader at each request, under the mutex.
 * Reading needs a finished open(); close() drops the reader and the indexes.
 */
#include "storage/accessors/VolumeBufferAccessor.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/index/AcquisitionIndex.h"
#include "storage/vol_files/index/FrameIndex.h"

#include <definitions/BandPass1024.h>
#include <definitions/ZvModel.h>
#include <definitions/algorithm/IAlgorithmSettings.h>
#include <framestore/FrameDataType.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/RIVol.h>
#include <framestore/serialization/SerializerRaw.h>
#include <properties/ValidationError.h>
#include <volcodec/IAnnotationIndex.h>
#include <volcodec/VolumeBufferFrameBased.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace zv::storage {

namespace {

using Seconds = std::chrono::duration<double>;

const std::string INDEX_FILE = "index.json";
// The two raw names are written into the frame indexes with "./" before them and compared with the
// last path element in readFile(), so both uses must stay in step.
const std::string VOLUME_FILE = "volume.raw";
const std::string HOLOGRAMS_FILE = "holograms.raw";
const std::string MODIFY_REFUSED = "Old vol files cannot be modified.";
/// The largest volume an instrument writes, with room to spare: planes of at most 1024 x 1024
/// voxels (the largest holograms' band-pass), at most 128 of them (the reconstructions make 96).
/// The header's dimensions come from the file: a few bytes may declare gigabytes.
constexpr long long MAX_INSTRUMENT_VOXELS = 1024LL * 1024 * 128;

Seconds frameSeconds(std::int64_t milliseconds)
{
    // Dividing by a double keeps the fraction: 1250 ms gives 1.25 s.
    return Seconds(static_cast<double>(milliseconds) / 1000.0);
}

/// "%m.%d.%y %H:%M:%S"; not-a-date-time when the text does not parse.
boost::local_time::local_date_time parseAcquisitionTime(const std::string& text)
{
    std::istringstream in(text);
    // The locale owns the facet and deletes it, so the bare new does not leak. The classic locale
    // keeps parsing independent of the process's global locale.
    in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet("%m.%d.%y %H:%M:%S")));
    boost::posix_time::ptime time(boost::posix_time::not_a_date_time);
    try {
        in >> time;
    } catch (const std::exception&) {
        time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    // Extraction can also fail without throwing and show it only in the stream's state, so both
    // ways lead to not-a-date-time.
    if (in.fail())
        time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    // The null zone means that no offset is applied to the time.
    return boost::local_time::local_date_time(time, nullptr);
}

std::shared_ptr<spdlog::logger> storageLog()
{
    return logger::getLogger("Storage");
}

/// The mean step between consecutive frame times (ms), rounded; -1 (unknown) with a warning when
/// the times do not increase or their span leaves the range of a time. The times come from the
/// file: any two may be far apart.
long long meanIntervalMs(const std::vector<std::int64_t>& times)
{
    // Needs at least two times: a single one would pass this loop and lead to a division by zero
    // below. Equal neighbours count as not increasing.
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] <= times[i - 1]) {
            storageLog()->warn("{}:{} The legacy file's frame times do not increase (frame {} at {} ms after {} ms): "
                               "its frame interval is unknown",
                               ZV_HERE, i, times[i], times[i - 1]);
            return -1;
        }
    }
    // The steps add up to the span, which unsigned arithmetic gives exactly for increasing times.
    const std::uint64_t span = static_cast<std::uint64_t>(times.back()) - static_cast<std::uint64_t>(times.front());
    // This bound also keeps the final cast to a signed value in range.
    if (span > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        storageLog()->warn("{}:{} The legacy file's frame times span more than a time can hold ({} ms to {} ms): "
                           "its frame interval is unknown",
                           ZV_HERE, times.front(), times.back());
        return -1;
    }
    // Rounded half up in whole numbers: a span near the top of the range has no exact double.
    const std::uint64_t steps = times.size() - 1;
    // For times 0, 100 and 201 the span is 201 over 2 steps: 100, remainder 1, and 2 * 1 >= 2
    // rounds up to 101. With a span of 301 over 3 steps the remainder is again 1, but 2 < 3 leaves
    // 100.
    const std::uint64_t mean = span / steps + (2 * (span % steps) >= steps ? 1 : 0);
    return static_cast<long long>(mean);
}

// Combines what the reader gives with constants and default settings for what is not taken from
// it. The records may throw ValidationError on values out of range, which open() turns into a
// refusal of the file.
AcquisitionIndex buildIndex(VolumeBufferFrameBased& reader)
{
    const double medium = reader.annotations().annotFloat("mounting medium IOR");
    char number[64];
    // Six decimals are written, so 1.337 becomes "1.337000 mounting medium". An oversized number
    // is cut at the buffer's end, not written past it.
    std::snprintf(number, sizeof(number), "%f", medium);
    const std::string mediumText = std::string(number) + " mounting medium";

    const MicroscopeDescription microscope(firmwareModelId(ZvModel::ZV09), reader.microscopeSerial(), "unknown", -1);

    const int frameCount = reader.nFrames();
    // One frame has no step to average, and meanIntervalMs() would divide by zero. The unknown
    // value goes through the same conversion below as a real one: -1 ms becomes -0.001 s.
    const long long intervalMs = frameCount >= 2 ? meanIntervalMs(reader.framesTime()) : -1;
    const AcquisitionSettings acquisitionSettings(Seconds(static_cast<double>(intervalMs) / 1000.0), frameCount,
                                                  frameCount - 1, 1, mediumText, RIType(medium), false,
                                                  FluoParametersList(), "unknown");

    const ReconstructionData reconstructionData(
        ReconstructionData::HoloDimensions(reader.holoDimX(), reader.holoDimY()),
        ReconstructionData::FourierFilter(reader.holoFFCX(), reader.holoFFCY(), reader.holoFFR()), 0.5, RIType(medium),
        mediumText, reader.holoMagn(), Distance(reader.holoWL()),
        ReconstructionData::CameraPixelSize(Distance(reader.holoPX()), Distance(reader.holoPY())),
        BandPass1024(reader.holoBPX(), reader.holoBPY(), reader.holoBPR(), "BandPass"));

    const auto defaults = createAlgorithmSettings(AlgorithmSettingsType::FromFiles);
    // Starts from the defaults, so that settings not overwritten below keep a defined value. Only
    // the target dimensions, voxel depth and Rytov dimensions are replaced.
    ReconstructionSettings reconstructionSettings = defaults->settings().reconstructionSettings;
    reconstructionSettings.targetDims() =
        ReconstructionSettings::TargetDimensions(reader.dimX(), reader.dimY(), reader.dimZ());
    // The codec library gives voxel sizes in metres already.
    reconstructionSettings.voxelDepth().setValue(Distance(reader.pZ()));
    reconstructionSettings.rytovDimensions() = ReconstructionSettings::originalRytovDimensions;
    const AlgorithmSettings algorithmSettings(reconstructionData, reconstructionSettings, RegularizationSettings(),
                                              defaults->settings().mipSettings);

    // The location is a placeholder with invalid well coordinates; nothing in it comes from the
    // reader.
    const Location location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""), Position(), 0,
                            "location", "Location");

    AcquisitionIndex index(microscope, acquisitionSettings, algorithmSettings, HardwareAutofocusSettings(),
                           AcquisitionComputables(), location, -1);
    // A text that does not parse gives not-a-date-time here and does not stop the file from
    // opening.
    index.acquisitionDate().setValue(parseAcquisitionTime(reader.annotations().annotString("Acquisition time")));
    try {
        index.sarnikVersion().setValue(reader.annotations().annotString("SARNIK version"));
    } catch (AnnotErr_t) {
        // Files without a version keep the running one.
    }
    return index;
}

// Only the extremes, the medium's index and the time vary from call to call; the other values are
// constants. The dimensions read from the file go into the acquisition index instead.
AcquiredFile volumeFile(VolumeBufferFrameBased& reader, int frame, Seconds time, double medium)
{
    const auto [minimum, maximum] = reader.minMax(frame);
    const annotations::RIVol rivol(annotations::RIVol::VoxelSize{Distance(1e-7), Distance(1e-7), Distance(2e-7)}, 96,
                                   "Unknown mounting medium", RIType(medium), RIType(minimum), RIType(maximum), false,
                                   true, -1, -1.0, annotations::Annotations(time));
    // The relative path is the same for every frame: the frame is told by the folder its index is
    // read from, not by this entry.
    return AcquiredFile(StringToFrameDataType(FrameDataType::RIVolume), "raw", "./" + VOLUME_FILE,
                        AcquiredFile::RELATIVE, rivol, false);
}

AcquiredFile hologramsFile(const BandPass1024& bandpass, Seconds time)
{
    return AcquiredFile(StringToFrameDataType(FrameDataType::HologramStack), "raw", "./" + HOLOGRAMS_FILE,
                        AcquiredFile::RELATIVE, annotations::HoloStack(bandpass, annotations::Annotations(time)),
                        false);
}

} // namespace

VolumeBufferAccessor::VolumeBufferAccessor(const boost::filesystem::path& path, EventNotifier* notifier)
    : Accessor(path, notifier)
{
}

VolumeBufferAccessor::~VolumeBufferAccessor() = default;

std::vector<boost::filesystem::path> VolumeBufferAccessor::listFiles() const
{
    logAndThrow<LogicError>(ZV_HERE, "Not implemented for old vol files");
}

void VolumeBufferAccessor::writeFile(QByteArray, const boost::filesystem::path&)
{
    logAndThrow<LogicError>(ZV_HERE, MODIFY_REFUSED);
}

bool VolumeBufferAccessor::rmFile(const boost::filesystem::path&)
{
    logAndThrow<LogicError>(ZV_HERE, MODIFY_REFUSED);
}

void VolumeBufferAccessor::open(open_mode mode)
{
    // Loading comes before the mode check, so an unreadable file reports the load failure whatever
    // mode was asked for.
    m_reader = VolumeBufferFrameBased::smartLoad(std::filesystem::path(path().native()));
    if (!m_reader)
        logAndThrow<RuntimeError>(ZV_HERE, "Could not load volumebuffer file \"" + path().generic_string());
    // Another mode is refused, not narrowed to read-only, so a caller cannot take the archive for
    // a writable one.
    if (mode != READ_ONLY)
        logAndThrow<LogicError>(ZV_HERE, "Old vol files may only be loaded read-only");

    // The file's parameters become records that check their ranges (a band-pass radius below
    // zero...): such a file is refused as a damaged one is.
    try {
        AcquisitionIndex index = buildIndex(*m_reader);
        const BandPass1024 bandpass = index.reconstructionData().bandpass();
        const double medium = m_reader->annotations().annotFloat("mounting medium IOR");
        const bool hasHolograms = m_reader->hasHolograms();
        // Collected in a local list and moved to the member only after every frame has succeeded,
        // so a failure halfway leaves no partial list behind.
        std::vector<QByteArray> frameIndexes;
        const int frameCount = m_reader->nFrames();
        for (int frame = 0; frame < frameCount; ++frame) {
            const Seconds time = frameSeconds(m_reader->frameTime(frame));
            const FrameDescription description(true, hasHolograms, FrameDescription::FluoChannelList(), false, true,
                                               time);
            // The acquisition's id goes into each frame index and ties it to the acquisition index
            // built above.
            FrameIndex frameIndex(description, index.id().value());
            frameIndex.files().push_back(volumeFile(*m_reader, frame, time, medium));
            if (hasHolograms)
                frameIndex.files().push_back(hologramsFile(bandpass, time));
            frameIndexes.push_back(propertyToByteArray(frameIndex));
            // The acquisition index lists every frame's description, so it can be serialized only
            // after this loop.
            index.frames().push_back(frameIndex.description());
        }
        m_acquisitionIndex = propertyToByteArray(index);
        m_frameIndexes = std::move(frameIndexes);
    } catch (const ValidationError& error) {
        // Drops the reader before throwing, so a refused file does not stay loaded.
        m_reader.reset();
        logAndThrow<RuntimeError>(ZV_HERE, "The volumebuffer file \"" + path().generic_string()
                                               + "\" holds values its records refuse: " + error.what());
    }
    // Comes last, so the base class is opened only once the reader and both kinds of index are
    // ready for readFile().
    Accessor::open(READ_ONLY);
}

void VolumeBufferAccessor::close()
{
    m_acquisitionIndex.clear();
    m_frameIndexes.clear();
    m_reader.reset();
    Accessor::close();
}

// The folder part of the name is the frame's time in milliseconds, not its number:
// "1500/volume.raw" means the frame whose time is 1500. Returns that frame's position, or throws
// InvalidArgument when none matches.
int VolumeBufferAccessor::frameOf(const boost::filesystem::path& name) const
{
    const std::string refused = "Could not interpret path in old vbuf format \"" + name.generic_string() + "\".";
    long long milliseconds = 0;
    try {
        // std::stoll throws invalid_argument when the text does not start with a number and
        // out_of_range when it is too large; both are logic_errors. A name without a folder, such
        // as "volume.raw", gives an empty text and is refused here too.
        milliseconds = std::stoll(name.parent_path().generic_string(), nullptr, 10);
    } catch (const std::logic_error&) {
        logAndThrow<InvalidArgument>(ZV_HERE, refused);
    }
    const std::vector<std::int64_t> times = m_reader->framesTime();
    for (std::size_t frame = 0; frame < times.size(); ++frame) {
        // If several frames share a time, the first one is taken.
        if (times[frame] == milliseconds) {
            // readFile() indexes m_frameIndexes with the result unchecked, so a frame without an
            // index must be refused here.
            if (frame >= m_frameIndexes.size())
                break;
            return static_cast<int>(frame);
        }
    }
    logAndThrow<InvalidArgument>(ZV_HERE, refused);
}

QByteArray VolumeBufferAccessor::volume(int frame) const
{
    // The cast on the first factor widens the whole product. In int, 2048 x 2048 x 1024 would
    // already overflow.
    const qsizetype voxels = static_cast<qsizetype>(m_reader->dimX()) * m_reader->dimY() * m_reader->dimZ();
    // Checked before anything is allocated: the limit of 134217728 voxels still means 512 MiB of
    // floats.
    if (voxels > MAX_INSTRUMENT_VOXELS)
        logAndThrow<RuntimeError>(
            ZV_HERE, "Could not load frame " + std::to_string(frame) + " from old vbuf file: it declares "
                         + std::to_string(m_reader->dimX()) + " x " + std::to_string(m_reader->dimY()) + " x "
                         + std::to_string(m_reader->dimZ()) + " voxels, more than an instrument writes ("
                         + std::to_string(MAX_INSTRUMENT_VOXELS) + ")");
    QByteArray bytes;
    // The header takes the dimensions as z, y, x, the reverse of the order in the error text
    // above.
    framedata::SerializerRaw<float, 3>::writeHeader({m_reader->dimZ(), m_reader->dimY(), m_reader->dimX()}, bytes);
    const qsizetype headerSize = bytes.size();
    // The reader decodes straight behind the header: the voxels are written once.
    bytes.resize(headerSize + voxels * static_cast<qsizetype>(sizeof(float)));
    // A negative result means failure; the array, perhaps partly filled, is then discarded by the
    // throw.
    if (m_reader->get(frame, reinterpret_cast<float*>(bytes.data() + headerSize), {}) < 0)
        logAndThrow<RuntimeError>(ZV_HERE, "Could not load frame " + std::to_string(frame) + " from old vbuf file");
    return bytes;
}

QByteArray VolumeBufferAccessor::holograms(int frame) const
{
    unsigned char* data = nullptr;
    const int count = m_reader->getHolograms(frame, &data);
    // Takes ownership before the count is checked, so the array is freed on the failure path as
    // well. It must have come from new[], as delete[] releases it.
    const std::unique_ptr<unsigned char[]> owned(data);
    // Zero holograms are an error as well: the frame indexes list this file only when the reader
    // reports holograms.
    if (count <= 0)
        logAndThrow<RuntimeError>(ZV_HERE,
                                  "Could not load frame " + std::to_string(frame) + " holograms from old vbuf file");
    return framedata::SerializerRaw<unsigned char, 3>().serialize(owned.get(),
                                                                  {count, m_reader->holoDimY(), m_reader->holoDimX()});
}

QByteArray VolumeBufferAccessor::readFile(const boost::filesystem::path& name) const
{
    // Held through the decoding, so concurrent reads use the one reader in turn.
    std::lock_guard lock(m_mutex);
    if (!isOpen())
        logAndThrow<LogicError>(ZV_HERE, "Old vol file " + path().generic_string() + " is not open");
    // Only the bare name matches here; "1500/index.json" goes on to the frame's own index below.
    if (name == boost::filesystem::path(INDEX_FILE))
        return m_acquisitionIndex;
    // The time is resolved before the element, so an unknown frame is refused whatever file is
    // asked for in it.
    const int frame = frameOf(name);
    const std::string element = name.filename().generic_string();
    if (element == INDEX_FILE)
        return m_frameIndexes[static_cast<std::size_t>(frame)];
    if (element == VOLUME_FILE)
        return volume(frame);
    if (element == HOLOGRAMS_FILE)
        return holograms(frame);
    logAndThrow<InvalidArgument>(ZV_HERE,
                                 "Could not interpret path in old vbuf format \"" + name.generic_string() + "\".");
}

} // namespace zv::storage
