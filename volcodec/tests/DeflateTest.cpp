#include "VolumeFixtures.h"

#include <volcodec/VBException.h>
#include <volcodec/VolumeBufferDeflate.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>

namespace volcodec::test {
namespace {

// 105 voxels: not a multiple of the four chunks.
const Size SIZE{7, 5, 3};

template <class F>
int vbCodeOf(F&& action)
{
    try {
        action();
    } catch (const VBException& e) {
        return e.code();
    }
    ADD_FAILURE() << "no VBException thrown";
    return 0;
}

void writeDeflate(const std::filesystem::path& path, int version, const std::vector<std::vector<float>>& frames,
                  Size size = SIZE)
{
    VolumeBufferDeflate writer(version);
    setTestParameters(writer, size);
    writer.reset(path);
    for (std::size_t f = 0; f < frames.size(); ++f)
        ASSERT_EQ(writer.put(frames[f].data(), static_cast<int>(10 * f), static_cast<int>(f)), 0);
}

std::vector<float> readFrame(VolumeBufferFrameBased& buffer, int frame)
{
    std::vector<float> out(static_cast<std::size_t>(buffer.dimX()) * buffer.dimY() * buffer.dimZ(), -99.0f);
    EXPECT_EQ(buffer.get(frame, out.data(), {}), 10 * frame);
    return out;
}

float halfStep(const std::vector<float>& values)
{
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    return (*max - *min) / 65535.0f / 2.0f + 1e-6f;
}

class DeflateVersionTest : public ::testing::TestWithParam<int>
{
};

TEST_P(DeflateVersionTest, FramesRoundTripWithinHalfAStep)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "frames.VOL";
    const std::vector<std::vector<float>> frames{smoothVolume(SIZE, 0), smoothVolume(SIZE, 1)};
    writeDeflate(path, GetParam(), frames);
    EXPECT_EQ(VolumeBufferFrameBased::fileType(path), VBTYPE_DEFLATE);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    const auto& deflate = dynamic_cast<VolumeBufferDeflate&>(*buffer);
    EXPECT_EQ(deflate.chunkCount(), GetParam() < 2 ? 1 : 4);
    ASSERT_EQ(buffer->nFrames(), 2);
    for (int f = 1; f >= 0; --f) {
        SCOPED_TRACE(f);
        const auto values = readFrame(*buffer, f);
        EXPECT_LT(maxDifference(values, frames[static_cast<std::size_t>(f)]),
                  halfStep(frames[static_cast<std::size_t>(f)]));
    }
}

TEST_P(DeflateVersionTest, IndexFlagZeroFollowsTheEndOffsets)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "frames.VOL";
    writeDeflate(path, GetParam(), {smoothVolume(SIZE, 0), smoothVolume(SIZE, 1), smoothVolume(SIZE, 2)});
    const auto indexed = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(indexed, nullptr);
    patchValue<std::uint8_t>(path, 16, 0);
    const auto rebuilt = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->framesTime(), indexed->framesTime());
    EXPECT_EQ(rebuilt->framesStatus(), indexed->framesStatus());
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(rebuilt->streamPos(f, -1), indexed->streamPos(f, -1));
        EXPECT_EQ(readFrame(*rebuilt, f), readFrame(*indexed, f));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, DeflateVersionTest, ::testing::Values(1, 2, 3, 4));

TEST(DeflateTest, SameBytesWhateverTheThreadCount)
{
    zv::test::TemporaryDir dir;
    const Size size{64, 48, 9};
    const std::vector<std::vector<float>> frames{smoothVolume(size, 3)};
    std::vector<std::string> files;
    for (const int threads : {1, 16}) {
#ifdef _OPENMP
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        const auto path = dir / ("threads" + std::to_string(threads) + ".VOL");
        writeDeflate(path, 4, frames, size);
#ifdef _OPENMP
        omp_set_num_threads(before);
#endif
        files.push_back(fileBytes(path));
    }
    EXPECT_EQ(files[0], files[1]);
}

TEST(DeflateTest, ConstantFrameReadsBackAsItsConstant)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "constant.VOL";
    const std::vector<float> constant(SIZE.voxels(), 1.34f);
    writeDeflate(path, 4, {constant});
    zv::test::LogCapture log;
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(readFrame(*buffer, 0), constant);
    EXPECT_FALSE(log.contains("Likely corrupted file"));
}

TEST(DeflateTest, CorruptChunkFailsItsFrameOnly)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "corrupt.VOL";
    writeDeflate(path, 4, {smoothVolume(SIZE, 0), smoothVolume(SIZE, 1)});
    const auto probe = VolumeBufferFrameBased::smartLoad(path);
    // The second chunk of frame 0: its offset is at block offset 21 + 8.
    const std::string bytes = fileBytes(path);
    const long long block = probe->streamPos(0, -1);
    const auto chunk = valueAt<std::int64_t>(bytes, static_cast<std::size_t>(block + 29));
    patchFile(path, chunk + 2, "\xff\xff\xff\xff", 4);

    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<float> out(SIZE.voxels());
    EXPECT_EQ(vbCodeOf([&] { buffer->get(0, out.data(), {}); }), 5);
    EXPECT_EQ(buffer->frameIndex(), -1);
    EXPECT_LT(maxDifference(readFrame(*buffer, 1), smoothVolume(SIZE, 1)), halfStep(smoothVolume(SIZE, 1)));
}

TEST(DeflateTest, CorruptChunkTablesAreRefused)
{
    zv::test::TemporaryDir dir;
    const auto original = dir / "source.VOL";
    writeDeflate(original, 4, {smoothVolume(SIZE, 0)});
    const auto probe = VolumeBufferFrameBased::smartLoad(original);
    const long long block = probe->streamPos(0, -1);
    const long long size = static_cast<long long>(std::filesystem::file_size(original));
    const std::string bytes = fileBytes(original);
    // Version 4: the end offset at block offset 13, the four chunk offsets from 21.
    const auto offset = [&](int i) {
        return valueAt<std::int64_t>(bytes, static_cast<std::size_t>(block + 21 + 8 * i));
    };
    struct Case
    {
        const char* name;
        long long at;
        std::int64_t value;
        int code;
    };
    const std::vector<Case> cases{
        {"end inside the frame header", block + 13, block + 10, 7},
        {"end beyond the file", block + 13, size + 100, 7},
        {"first chunk not at the payload", block + 21, block + 65, 7},
        {"chunks out of order", block + 37, offset(1) - 1, 7},
        {"chunks of equal offset", block + 37, offset(1), 7},
        {"chunk beyond the end", block + 45, size + 1, 7},
        {"chunk offset negative", block + 29, -5, 7},
        {"chunk offset huge", block + 29, 0x7fffffffffffffffLL, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "case.VOL";
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        patchValue<std::int64_t>(path, c.at, c.value);
        const auto buffer = VolumeBufferFrameBased::smartLoad(path);
        ASSERT_NE(buffer, nullptr);
        std::vector<float> out(SIZE.voxels());
        EXPECT_EQ(vbCodeOf([&] { buffer->get(0, out.data(), {}); }), c.code);
    }
}

TEST(DeflateTest, ChunkCountsThatCannotBeStoredAreRefused)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "chunks.VOL";
    writeDeflate(path, 4, {smoothVolume(SIZE, 0)});
    for (const std::uint16_t count : {std::uint16_t{0}, std::uint16_t{6}, std::uint16_t{65535}}) {
        SCOPED_TRACE(count);
        patchValue<std::uint16_t>(path, 145, count);
        VolumeBufferDeflate buffer(4);
        EXPECT_EQ(vbCodeOf([&] { buffer.loadFromFile(path); }), 7);
        EXPECT_EQ(VolumeBufferFrameBased::smartLoad(path), nullptr);
    }
}

TEST(DeflateTest, SurplusDataInAChunkIsRefused)
{
    // A header that claims fewer voxels than the chunks hold: every share overflows.
    zv::test::TemporaryDir dir;
    const auto path = dir / "surplus.VOL";
    writeDeflate(path, 4, {smoothVolume(SIZE, 0)});
    patchValue<std::int32_t>(path, 25, SIZE.z - 1);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<float> out(SIZE.voxels());
    EXPECT_EQ(vbCodeOf([&] { buffer->get(0, out.data(), {}); }), 5);
}

TEST(DeflateTest, EndOffsetInsideItsHeaderEndsTheRebuild)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "loop.VOL";
    writeDeflate(path, 4, {smoothVolume(SIZE, 0), smoothVolume(SIZE, 1)});
    const auto probe = VolumeBufferFrameBased::smartLoad(path);
    patchValue<std::int64_t>(path, probe->streamPos(1, -1) + 13, probe->streamPos(1, -1));
    patchValue<std::uint8_t>(path, 16, 0);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->nFrames(), 1);
}

} // namespace
} // namespace volcodec::test
