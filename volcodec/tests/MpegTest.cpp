#include "VolumeFixtures.h"

#include <volcodec/VolumeBufferMPEG1.h>
#include <volcodec/VolumeBufferMPEG1X.h>
#include <volcodec/VolumeBufferMPEG4.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace volcodec::test {
namespace {

const Size SIZE{32, 16, 6};

struct MpegCase
{
    const char* name;
    const char* extension;
    std::function<std::unique_ptr<VolumeBufferFrameBased>()> make;
    int picturesPerSlice;
    float tolerance; // in (max − min) units
};

std::vector<MpegCase> mpegCases()
{
    return {
        {"Mpeg1", "VO1", [] { return std::make_unique<VolumeBufferMPEG1>(4); }, 1, 0.04f},
        {"Mpeg1X", "VO1X", [] { return std::make_unique<VolumeBufferMPEG1X>(4); }, 2, 0.03f},
        {"Mpeg4", "VO4", [] { return std::make_unique<VolumeBufferMPEG4>(4); }, 1, 0.04f},
    };
}

class MpegTest : public ::testing::TestWithParam<MpegCase>
{
protected:
    std::filesystem::path write(const std::vector<std::vector<float>>& frames)
    {
        const auto path = m_dir / (std::string("frames.") + GetParam().extension);
        auto writer = GetParam().make();
        setTestParameters(*writer, SIZE);
        writer->reset(path);
        for (std::size_t f = 0; f < frames.size(); ++f)
            EXPECT_EQ(writer->put(frames[f].data(), static_cast<int>(f) + 3, static_cast<int>(f)), 0);
        return path;
    }

    static float range(const std::vector<float>& values)
    {
        const auto [min, max] = std::minmax_element(values.begin(), values.end());
        return *max - *min;
    }

    zv::test::TemporaryDir m_dir;
};

TEST_P(MpegTest, FramesRoundTripWithinTheCodecsTolerance)
{
    const std::vector<std::vector<float>> frames{smoothVolume(SIZE, 0), smoothVolume(SIZE, 5)};
    const auto path = write(frames);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->nFrames(), 2);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        std::vector<float> out(SIZE.voxels());
        ASSERT_EQ(buffer->get(f, out.data(), {}), f + 3);
        const auto& expected = frames[static_cast<std::size_t>(f)];
        EXPECT_LT(maxDifference(out, expected), GetParam().tolerance * range(expected));
    }
}

TEST_P(MpegTest, StreamEndsWithTheSequenceEndCodeAtTheEndOffset)
{
    const auto path = write({smoothVolume(SIZE, 1)});
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    const std::string bytes = fileBytes(path);
    const long long block = buffer->streamPos(0, -1);
    const auto end = valueAt<std::int64_t>(bytes, static_cast<std::size_t>(block + 13));
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(end - 4), 4), std::string("\0\0\x01\xB7", 4));
}

TEST_P(MpegTest, UndecodableStreamKeepsTheCachedFrame)
{
    const auto path = write({smoothVolume(SIZE, 0), smoothVolume(SIZE, 1)});
    const auto probe = VolumeBufferFrameBased::smartLoad(path);
    const long long second = probe->streamPos(1, -1);
    const auto end = valueAt<std::int64_t>(fileBytes(path), static_cast<std::size_t>(second + 13));
    patchFile(path, second + 64, std::string(static_cast<std::size_t>(end - second - 64), '\0').data(),
              static_cast<std::size_t>(end - second - 64));

    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<float> first(SIZE.voxels());
    ASSERT_EQ(buffer->get(0, first.data(), {}), 3);
    zv::test::LogCapture log;
    std::vector<float> out(SIZE.voxels(), -7.0f);
    EXPECT_EQ(buffer->get(1, out.data(), {}), -1);
    EXPECT_TRUE(log.contains("Error while decoding frame", spdlog::level::err));
    EXPECT_EQ(buffer->frameIndex(), 0);
    std::vector<float> again(SIZE.voxels());
    ASSERT_EQ(buffer->get(0, again.data(), {}), 3);
    EXPECT_EQ(again, first);
}

TEST_P(MpegTest, StreamWithMorePicturesOrAnotherSizeIsRefused)
{
    const auto path = write({smoothVolume(SIZE, 0)});
    struct Case
    {
        const char* name;
        long long offset;
        int value;
    };
    for (const Case c :
         {Case{"fewer slices", 25, SIZE.z - 2}, Case{"narrower", 17, SIZE.x - 8}, Case{"shorter", 21, SIZE.y / 2}}) {
        SCOPED_TRACE(c.name);
        const auto copy = m_dir / (std::string("patched.") + GetParam().extension);
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        patchValue<std::int32_t>(copy, c.offset, c.value);
        const auto buffer = VolumeBufferFrameBased::smartLoad(copy);
        ASSERT_NE(buffer, nullptr);
        std::vector<float> out(static_cast<std::size_t>(buffer->dimX()) * buffer->dimY() * buffer->dimZ());
        EXPECT_EQ(buffer->get(0, out.data(), {}), -1);
        EXPECT_EQ(buffer->frameIndex(), -1);
    }
}

TEST_P(MpegTest, ConstantFrameReadsBackAsItsConstant)
{
    const std::vector<float> constant(SIZE.voxels(), 1.36f);
    const auto path = write({constant});
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<float> out(SIZE.voxels());
    ASSERT_EQ(buffer->get(0, out.data(), {}), 3);
    EXPECT_EQ(out, constant);
}

TEST_P(MpegTest, IndexFlagZeroFollowsTheEndOffsets)
{
    const auto path = write({smoothVolume(SIZE, 0), smoothVolume(SIZE, 1)});
    const auto indexed = VolumeBufferFrameBased::smartLoad(path);
    patchValue<std::uint8_t>(path, 16, 0);
    const auto rebuilt = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->framesTime(), indexed->framesTime());
    EXPECT_EQ(rebuilt->streamPos(1, -1), indexed->streamPos(1, -1));
}

INSTANTIATE_TEST_SUITE_P(Codecs, MpegTest, ::testing::ValuesIn(mpegCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace volcodec::test
