/*
 * Exercises reading of old volume files through VolumeBufferAccessor, which presents one such file
 * as a tree of named files: an index.json for the acquisition and, under each frame's time in
 * milliseconds, an index.json, a volume.raw and perhaps a holograms.raw. The tests write a legacy
 * file into a temporary directory, open it read-only, then decode what readFile returns or expect
 * a logged exception. Tests on the fixture share one three-frame file, whose bytes are compared
 * again after each test. The free-standing tests write their own files, and some patch or cut the
 * bytes to reach states the writer is not asked for directly.
 */
#include "LegacyFiles.h"

#include <storage/accessors/VolumeBufferAccessor.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/FrameIndex.h>

#include <framestore/serialization/SerializerRaw.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <volcodec/VolumeBufferFrameBased.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace {

using zv::storage::AcquisitionIndex;
using zv::storage::FrameIndex;
using zv::storage::VolumeBufferAccessor;
using zv::storage::test::LegacyVolume;

// Binary mode keeps the bytes exact on platforms that translate line ends. A file that cannot be
// opened gives an empty string, not an error.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns the JSON bytes back into a property group and builds the record from it, so the tests
// check values rather than the text's layout.
template <typename Record>
Record readRecord(const QByteArray& bytes)
{
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(bytes));
    EXPECT_TRUE(group);
    // AcquisitionIndex takes a second constructor argument and FrameIndex does not. The choice has
    // to be made at compile time, since each record type need only support the branch it uses.
    if constexpr (std::is_same_v<Record, AcquisitionIndex>)
        return AcquisitionIndex(*group, nullptr);
    else
        return Record(*group);
}

// Holds one file with frames at 0, 1000 and 2500 ms, holograms being requested for frames 0 and 2.
// Frame 1 is thus the case without holograms, and the uneven gaps tell a mean interval apart from
// a first or last one.
class VolumeBufferAccessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.path() / "legacy.vol";
        zv::storage::test::writeLegacyFile(m_path, {0, 1000, 2500}, {0, 2});
        // The reference for TearDown, so it must be taken before an accessor touches the file.
        m_bytes = fileBytes(m_path);
    }

    // Runs after the test body, when its local accessors are already destroyed, so a write made
    // while closing would be noticed as well as one made while reading.
    void TearDown() override { EXPECT_EQ(fileBytes(m_path), m_bytes) << "the legacy file was changed"; }

    std::unique_ptr<VolumeBufferAccessor> opened() const
    {
        auto accessor = std::make_unique<VolumeBufferAccessor>(boost::filesystem::path(m_path.native()), nullptr);
        accessor->open(zv::storage::READ_ONLY);
        return accessor;
    }

    // Declared first, so it is constructed before the other members and SetUp, and destroyed after
    // them.
    zv::storage::test::TemporaryAppConfig m_config;
    zv::test::TemporaryDir m_dir;
    std::filesystem::path m_path;
    std::string m_bytes;
};

TEST_F(VolumeBufferAccessorTest, IndexDescribesTheFrames)
{
    const auto accessor = opened();
    EXPECT_TRUE(accessor->isOpenInReadOnly());
    const auto index = readRecord<AcquisitionIndex>(accessor->readFile("index.json"));
    // The mean interval in seconds: (2500 - 0) ms over two intervals is 1250 ms, hence 1.25.
    EXPECT_DOUBLE_EQ(index.acquisitionSettings().measurementPeriod().value().count(), 1.25);
    EXPECT_EQ(index.acquisitionSettings().measurementNumber().value(), 3);
    // Counted from zero, so the last of three frames is cycle 2.
    EXPECT_EQ(index.acquisitionSettings().lastKnownCycle().value(), 2);
    EXPECT_EQ(index.acquisitionSettings().mountingMediumName().value(), "1.337000 mounting medium");
    ASSERT_EQ(index.frames().size(), 3u);
    EXPECT_DOUBLE_EQ(index.frames()[0].time().value().count(), 0.0);
    EXPECT_DOUBLE_EQ(index.frames()[1].time().value().count(), 1.0);
    EXPECT_DOUBLE_EQ(index.frames()[2].time().value().count(), 2.5);
    // Frame 1 has no readable holograms, as HologramsWhenPresentAndTheMessageWhenNot shows, yet
    // its flag is expected to be true. The flag therefore does not promise a stack for that
    // particular frame.
    EXPECT_TRUE(index.frames()[1].hasHolograms().value());
    EXPECT_EQ(index.microscopeDescription().model().value(), "ZV09");
    EXPECT_EQ(index.microscopeDescription().serial().value(), "0F-07-0E-05-00-00-00-01");
    EXPECT_EQ(index.gridscanIndex().value(), -1);
    EXPECT_EQ(index.acquisitionDate().value().utc_time(), boost::posix_time::time_from_string("2019-12-24 10:11:12"));
    EXPECT_EQ(index.reconstructionSettings().targetDims().x().value(), 16);
    EXPECT_EQ(index.reconstructionSettings().targetDims().z().value(), 8);
    EXPECT_DOUBLE_EQ(index.reconstructionSettings().voxelDepth().value().count(), 3.2e-7);

    // The frame's directory is its time in milliseconds, padded with zeros to ten digits.
    const auto frame = readRecord<FrameIndex>(accessor->readFile("0000002500/index.json"));
    // Both records must come from the same opening, because the acquisition's id changes with each
    // one.
    EXPECT_EQ(frame.acquisitionId().value(), index.id().value());
    ASSERT_EQ(frame.files().size(), 2u);
    EXPECT_EQ(frame.files()[0].frameDataType().value(), "rivolume");
    EXPECT_EQ(frame.files()[0].path().value(), "./volume.raw");
    EXPECT_EQ(frame.files()[1].frameDataType().value(), "hologramstack");
    EXPECT_EQ(frame.files()[1].path().value(), "./holograms.raw");
}

// Checks the volume in two steps: the two spellings must give identical bytes, then those bytes
// must be a raw header followed by the voxels that the codec itself decodes.
TEST_F(VolumeBufferAccessorTest, BothFrameNameFormsAddressTheSameVolume)
{
    const auto accessor = opened();
    const QByteArray shortName = accessor->readFile("1000/volume.raw");
    const QByteArray padded = accessor->readFile("0000001000/volume.raw");
    EXPECT_EQ(shortName, padded);

    const LegacyVolume size;
    QByteArray header;
    // Dimensions go slowest-varying first, so z leads and x comes last.
    zv::framedata::SerializerRaw<float, 3>::writeHeader({size.z, size.y, size.x}, header);
    ASSERT_EQ(header.size(), 32);
    ASSERT_EQ(static_cast<std::size_t>(padded.size()), 32 + 4 * size.voxels());
    EXPECT_EQ(padded.left(32), header);

    // Reads the same file without the accessor, giving an independent expectation. Frames are
    // addressed here by position: index 1 is the frame at 1000 ms.
    const auto reader = VolumeBufferFrameBased::smartLoad(m_path);
    ASSERT_TRUE(reader);
    std::vector<float> expected(size.voxels());
    ASSERT_GE(reader->get(1, expected.data(), {}), 0);
    // Compares bytes, not values within a tolerance: the accessor must pass on the decoded floats
    // unaltered.
    EXPECT_EQ(std::memcmp(padded.constData() + 32, expected.data(), expected.size() * sizeof(float)), 0);
}

TEST_F(VolumeBufferAccessorTest, HologramsWhenPresentAndTheMessageWhenNot)
{
    const auto accessor = opened();
    const QByteArray bytes = accessor->readFile("0000002500/holograms.raw");
    const auto [data, dims] = zv::framedata::SerializerRaw<unsigned char, 3>().unserialize(bytes);
    // unserialize hands back a bare array, which this test takes over so that it is released even
    // if a later check leaves the function.
    const std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(dims,
              (std::array<int, 3>{2, zv::storage::test::LEGACY_HOLO_HEIGHT, zv::storage::test::LEGACY_HOLO_WIDTH}));
    const auto expected = zv::storage::test::legacyHolograms(2, 2);
    EXPECT_EQ(std::memcmp(owned.get(), expected.data(), expected.size()), 0);

    // The message names the frame by its position, 1, although the path names it by its time,
    // 1000.
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor->readFile("0000001000/holograms.raw"); },
                                                  "Could not load frame 1 holograms from old vbuf file");
}

TEST_F(VolumeBufferAccessorTest, NamesOutsideTheLayoutAreRefused)
{
    const auto accessor = opened();
    // Each name breaks the layout differently: a time no frame has (there is no fallback to the
    // nearest), a directory that is no number, an unknown file in a real frame, an unknown file at
    // the top, a number too large for 64 bits, and a volume without a frame. The oversized number
    // must end in the same InvalidArgument as the rest, not in a conversion error.
    for (const std::string name : {"1001/volume.raw", "abc/volume.raw", "1000/other.raw", "other.json",
                                   "99999999999999999999/volume.raw", "volume.raw"}) {
        SCOPED_TRACE(name);
        zv::test::expectLoggedThrow<zv::InvalidArgument>(
            [&] { accessor->readFile(name); }, "Could not interpret path in old vbuf format \"" + name + "\".");
    }
}

// Runs the same refusals on a closed and an open accessor, as the answer must not depend on that
// state. Listing is refused too, with a message of its own.
TEST_F(VolumeBufferAccessorTest, EveryWriteOperationIsRefused)
{
    VolumeBufferAccessor closed(boost::filesystem::path(m_path.native()), nullptr);
    const auto open = opened();
    for (zv::storage::Accessor* accessor :
         {static_cast<zv::storage::Accessor*>(&closed), static_cast<zv::storage::Accessor*>(open.get())}) {
        zv::test::expectLoggedThrow<zv::LogicError>([&] { accessor->writeFile("x", "index.json"); },
                                                    "Old vol files cannot be modified.");
        zv::test::expectLoggedThrow<zv::LogicError>([&] { accessor->rmFile("index.json"); },
                                                    "Old vol files cannot be modified.");
        zv::test::expectLoggedThrow<zv::LogicError>([&] { accessor->listFiles(); },
                                                    "Not implemented for old vol files");
    }
    // Asking for write access must fail before the accessor counts as open.
    zv::test::expectLoggedThrow<zv::LogicError>([&] { closed.open(zv::storage::READ_WRITE); },
                                                "Old vol files may only be loaded read-only");
    EXPECT_FALSE(closed.isOpen());
}

// The acquisition's id is made anew by each open, even on the same accessor, while the frames
// compare equal. An id kept from an earlier opening therefore does not match the index read after
// a later one.
TEST_F(VolumeBufferAccessorTest, EveryOpeningBuildsANewIndexOverTheSameFrames)
{
    auto accessor = opened();
    const auto first = readRecord<AcquisitionIndex>(accessor->readFile("index.json"));
    accessor->close();
    EXPECT_FALSE(accessor->isOpen());
    accessor->open(zv::storage::READ_ONLY);
    const auto second = readRecord<AcquisitionIndex>(accessor->readFile("index.json"));
    EXPECT_NE(first.id().value(), second.id().value());
    EXPECT_TRUE(first.frames() == second.frames());
}

// One frame has no interval to average, so the period is -1 ms, reported as -0.001 s. The same
// value stands for an unknown interval in the test of frame times below.
TEST(VolumeBufferAccessorFiles, OneFrameGivesANegativePeriod)
{
    const zv::storage::test::TemporaryAppConfig config;
    zv::test::TemporaryDir dir;
    const auto path = dir.path() / "one.vol";
    zv::storage::test::writeLegacyFile(path, {400});
    VolumeBufferAccessor accessor(boost::filesystem::path(path.native()), nullptr);
    accessor.open(zv::storage::READ_ONLY);
    const auto index = readRecord<AcquisitionIndex>(accessor.readFile("index.json"));
    EXPECT_DOUBLE_EQ(index.acquisitionSettings().measurementPeriod().value().count(), -0.001);
    EXPECT_EQ(index.acquisitionSettings().lastKnownCycle().value(), 0);
    EXPECT_FALSE(index.frames()[0].hasHolograms().value());
}

/// Replaces the frame times in the trailer of a file written by writeLegacyFile (format 4: the
/// annotations' place, then the times, hologram and volume places, the frame count and 4 zeros),
/// after checking that the times found there are the ones written.
void overwriteFrameTimes(const std::filesystem::path& path, const std::vector<std::int64_t>& written,
                         const std::vector<std::int64_t>& times)
{
    // ASSERT macros need a function returning void and leave only that function; the failure is
    // still recorded for the test that called it.
    ASSERT_EQ(written.size(), times.size());
    std::string bytes = fileBytes(path);
    std::int32_t count = 0;
    // The count takes the first four of the last eight bytes; the closing zeros take the others.
    std::memcpy(&count, bytes.data() + bytes.size() - 8, sizeof count);
    ASSERT_EQ(count, static_cast<std::int32_t>(times.size()));
    // The trailer is 8 bytes of annotations' place, three 8-byte entries per frame, and 8 bytes of
    // count and zeros. With three frames that is 16 + 72 = 88 bytes, and skipping the annotations'
    // place puts the times 80 bytes before the end.
    const std::size_t at = bytes.size() - (16 + 8 * 3 * times.size()) + 8;
    std::vector<std::int64_t> found(times.size());
    std::memcpy(found.data(), bytes.data() + at, 8 * times.size());
    ASSERT_EQ(found, written);
    std::memcpy(bytes.data() + at, times.data(), 8 * times.size());
    // The length stays the same, so the places stored in the trailer still hold. The temporary
    // stream closes at the end of this statement, before the file is opened again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The period is the mean interval only if the times strictly increase and their span fits in 64
// bits. Otherwise the file still opens, with the period at -0.001 and one warning giving the
// reason.
TEST(VolumeBufferAccessorFiles, FrameTimesThatDoNotIncreaseWithinRangeGiveAnUnknownIntervalWithAWarning)
{
    constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t LEAST = std::numeric_limits<std::int64_t>::min();
    struct TimesCase
    {
        const char* name;
        std::vector<std::int64_t> times;
        double period;       // seconds
        const char* warning; // nullptr: none
    };
    // The first case spans 4001 ms over two intervals: 2000.5 rounds to 2001 ms. The second spans
    // exactly MOST, the largest span accepted. {0, 2000, 1000} ends later than it starts, so
    // comparing only the first and last times would miss the step back. For {MOST, LEAST} a
    // wrapping subtraction would give 1, which looks like an increase, so order must be judged by
    // comparing the times themselves.
    const std::vector<TimesCase> cases = {
        {"negative start, mean rounded half up", {-1000, 0, 3001}, 2.001, nullptr},
        {"span of the whole range", {-(MOST / 2) - 1, MOST / 2}, static_cast<double>(MOST) / 1000.0, nullptr},
        {"span beyond the range",
         {-5044031580701007182, 8315177770283958272},
         -0.001,
         "span more than a time can hold"},
        {"from the least to the most", {LEAST, 0, MOST}, -0.001, "span more than a time can hold"},
        {"going back", {0, 2000, 1000}, -0.001, "do not increase (frame 2 at 1000 ms after 2000 ms)"},
        {"going back across the range", {MOST, LEAST}, -0.001, "do not increase"},
        {"repeated", {0, 1000, 1000}, -0.001, "do not increase"},
    };
    const zv::storage::test::TemporaryAppConfig config;
    zv::test::TemporaryDir dir;
    for (const TimesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "times.vol";
        std::vector<int> writtenMs;
        std::vector<std::int64_t> written;
        // Placeholder times 0, 100, 200 and so on, because the extremes do not fit an int. Their
        // known values let overwriteFrameTimes confirm it has found the right bytes.
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            writtenMs.push_back(static_cast<int>(i) * 100);
            written.push_back(static_cast<std::int64_t>(i) * 100);
        }
        zv::storage::test::writeLegacyFile(path, writtenMs);
        overwriteFrameTimes(path, written, c.times);
        // Must exist before open, so that a warning logged while the index is built is captured.
        zv::test::LogCapture log;
        VolumeBufferAccessor accessor(boost::filesystem::path(path.native()), nullptr);
        accessor.open(zv::storage::READ_ONLY);
        const auto index = readRecord<AcquisitionIndex>(accessor.readFile("index.json"));
        EXPECT_DOUBLE_EQ(index.acquisitionSettings().measurementPeriod().value().count(), c.period);
        EXPECT_EQ(index.acquisitionSettings().measurementNumber().value(), static_cast<int>(c.times.size()));
        ASSERT_EQ(index.frames().size(), c.times.size());
        // Frame times are kept as stored even when the interval is unknown: for {0, 2000, 1000}
        // the last frame is still at 1 s.
        EXPECT_DOUBLE_EQ(index.frames()[c.times.size() - 1].time().value().count(),
                         static_cast<double>(c.times.back()) / 1000.0);
        const auto warnings = log.matching("its frame interval is unknown");
        if (c.warning) {
            // Stops here on a wrong count, since the next lines index the first entry.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].level, spdlog::level::warn);
            EXPECT_NE(warnings[0].text.find(c.warning), std::string::npos) << warnings[0].text;
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST(VolumeBufferAccessorFiles, DamagedFilesAreRefusedAndLeftAsTheyWere)
{
    const zv::storage::test::TemporaryAppConfig config;
    zv::test::TemporaryDir dir;
    const auto good = dir.path() / "good.vol";
    zv::storage::test::writeLegacyFile(good, {0, 1000});
    const std::string bytes = fileBytes(good);
    // Cuts at several depths; 8 bytes leave just the signature. The whole file has to be longer
    // than the largest length, or substr would return it uncut.
    for (const std::size_t length : {std::size_t(8), std::size_t(100), std::size_t(1024)}) {
        SCOPED_TRACE(length);
        const auto path = dir.path() / ("cut" + std::to_string(length) + ".vol");
        std::ofstream(path, std::ios::binary) << bytes.substr(0, length);
        VolumeBufferAccessor accessor(boost::filesystem::path(path.native()), nullptr);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor.open(zv::storage::READ_ONLY); },
                                                      "Could not load volumebuffer file \"" + path.generic_string());
        EXPECT_FALSE(accessor.isOpen());
        EXPECT_EQ(fileBytes(path), bytes.substr(0, length));
    }
}

// A parameter the records refuse (a band-pass radius below zero) refuses the file as a damaged
// one is refused, with what was refused, instead of letting the records' own error escape.
TEST(VolumeBufferAccessorFiles, ParametersTheRecordsRefuseRefuseTheFile)
{
    const zv::storage::test::TemporaryAppConfig config;
    zv::test::TemporaryDir dir;
    struct Case
    {
        const char* name;
        int bandpassRadius;
        const char* refused; // nullptr: opens
    };
    // Zero is the inclusive lower limit, so 0 opens and -1 does not.
    const std::vector<Case> cases = {
        {"radius of one pixel", 1, nullptr},
        {"radius of none", 0, nullptr},
        {"radius below zero", -1, "Value -1.000000 is less than minimum 0.000000 for property radius"},
        {"radius far below zero", -160, "Value -160.000000 is less than minimum 0.000000 for property radius"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "bandpass.vol";
        zv::storage::test::writeLegacyFile(path, {0, 1000}, {1}, {}, c.bandpassRadius);
        const std::string bytes = fileBytes(path);
        VolumeBufferAccessor accessor(boost::filesystem::path(path.native()), nullptr);
        if (!c.refused) {
            accessor.open(zv::storage::READ_ONLY);
            const auto index = readRecord<AcquisitionIndex>(accessor.readFile("index.json"));
            EXPECT_DOUBLE_EQ(index.reconstructionData().bandpass().radius().value(), c.bandpassRadius);
            continue;
        }
        // The thrown type is the one used for damaged files; the record's own text survives as the
        // end of the message, after the path.
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor.open(zv::storage::READ_ONLY); },
                                                      "The volumebuffer file \"" + path.generic_string()
                                                          + "\" holds values its records refuse: " + c.refused);
        EXPECT_FALSE(accessor.isOpen());
        EXPECT_EQ(fileBytes(path), bytes);
    }
}

// The volume's dimensions come from the file's header: a file of a few kilobytes that declares a
// volume larger than an instrument writes is refused on reading the frame, before anything is
// allocated for it; the index, which holds no voxels, still opens.
TEST(VolumeBufferAccessorFiles, AVolumeLargerThanAnInstrumentWritesIsRefusedWithItsDeclaredDimensions)
{
    const zv::storage::test::TemporaryAppConfig config;
    zv::test::TemporaryDir dir;
    const auto small = dir.path() / "small.vol";
    zv::storage::test::writeLegacyFile(small, {0, 1000});
    const std::string bytes = fileBytes(small);
    // After the signature (8 bytes), the format version and the codec (4 bytes each) and a zero.
    constexpr std::size_t DIMENSIONS_AT = 17;
    struct Case
    {
        const char* name;
        std::int32_t x, y, z;
    };
    // The limit, 134217728, is 1024 x 1024 x 128 voxels and applies to the product. One plane more
    // gives 135266304, and a single plane of 65536 x 4096 gives 268435456, refused although its
    // depth is 1.
    const std::vector<Case> cases = {
        {"the codec's own limit", 1024, 1024, 256},
        {"one plane more than the largest volume", 1024, 1024, 129},
        {"one wide plane", 65536, 4096, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string forged = bytes;
        // Three consecutive 32-bit values: x at byte 17, y at 21 and z at 25. The rest of the file
        // stays as written.
        for (const auto& [at, value] : {std::pair{0, c.x}, std::pair{4, c.y}, std::pair{8, c.z}})
            std::memcpy(forged.data() + DIMENSIONS_AT + at, &value, sizeof value);
        const auto path = dir.path() / "forged.vol";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << forged;
        // Shows that the refusal must come from the declared dimensions, as the file itself stays
        // tiny.
        ASSERT_LT(std::filesystem::file_size(path), 20000u);
        VolumeBufferAccessor accessor(boost::filesystem::path(path.native()), nullptr);
        // Stands outside the expected throw on purpose: opening has to succeed, and only reading
        // the frame is refused.
        accessor.open(zv::storage::READ_ONLY);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor.readFile("1000/volume.raw"); },
                                                      "Could not load frame 1 from old vbuf file: it declares "
                                                          + std::to_string(c.x) + " x " + std::to_string(c.y) + " x "
                                                          + std::to_string(c.z)
                                                          + " voxels, more than an instrument writes (134217728)");
        EXPECT_EQ(fileBytes(path), forged);
    }
}

} // namespace
