#include "VolumeFixtures.h"

#include <volcodec/VBException.h>
#include <volcodec/VolumeBufferRawFloat.h>
#include <volcodec/VolumeBufferRawU16.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <sstream>

namespace volcodec::test {
namespace {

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

const Size SIZE{5, 4, 3};
constexpr int FRAMES = 3;

// Frame f has time 1000 × f + 7; frames 0 and 2 carry hologram stacks (format 3 on).
template <class Codec>
void writeFile(const std::filesystem::path& path, int version, Size size = SIZE, int frames = FRAMES)
{
    Codec writer(version);
    setTestParameters(writer, size);
    writer.reset(path);
    for (int f = 0; f < frames; ++f) {
        if (version >= 3 && f % 2 == 0) {
            ASSERT_EQ(writer.putHolo(hologramStack(2, f).data(), 2, 1000 * f + 7, f), 0);
        }
        ASSERT_EQ(writer.put(smoothVolume(size, f).data(), 1000 * f + 7, f), 0);
    }
}

std::vector<float> readFrame(VolumeBufferFrameBased& buffer, int frame, int* time = nullptr)
{
    std::vector<float> out(static_cast<std::size_t>(buffer.dimX()) * buffer.dimY() * buffer.dimZ(), -99.0f);
    const int result = buffer.get(frame, out.data(), {});
    if (time != nullptr)
        *time = result;
    return out;
}

struct CodecCase
{
    const char* extension;
    bool isFloat;
    int version;
};

class RawCodecTest : public ::testing::TestWithParam<CodecCase>
{
protected:
    std::filesystem::path write()
    {
        const auto path = m_dir / (std::string("frames.") + GetParam().extension);
        if (GetParam().isFloat)
            writeFile<VolumeBufferRawFloat>(path, GetParam().version);
        else
            writeFile<VolumeBufferRawU16>(path, GetParam().version);
        return path;
    }

    zv::test::TemporaryDir m_dir;
};

TEST_P(RawCodecTest, WrittenFramesReadBack)
{
    const auto path = write();
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->formatVersion(), GetParam().version);
    EXPECT_EQ(buffer->fileType(), GetParam().isFloat ? VBTYPE_RAW_FLOAT : VBTYPE_RAW_U16);
    EXPECT_FALSE(buffer->writeable());
    EXPECT_EQ(buffer->dimX(), SIZE.x);
    EXPECT_EQ(buffer->dimY(), SIZE.y);
    EXPECT_EQ(buffer->dimZ(), SIZE.z);
    EXPECT_EQ(buffer->pZ(), 3.2e-7);
    ASSERT_EQ(buffer->nFrames(), FRAMES);
    EXPECT_EQ(buffer->framesTime(), (std::vector<std::int64_t>{7, 1007, 2007}));
    EXPECT_EQ(buffer->framesStatus(), (std::vector<char>{'R', 'R', 'R'}));
    for (int f = 0; f < FRAMES; ++f) {
        SCOPED_TRACE(f);
        int time = 0;
        const auto values = readFrame(*buffer, f, &time);
        EXPECT_EQ(time, 1000 * f + 7);
        const auto expected = smoothVolume(SIZE, f);
        if (GetParam().isFloat) {
            EXPECT_EQ(values, expected);
        } else {
            const float min = *std::min_element(expected.begin(), expected.end());
            const float max = *std::max_element(expected.begin(), expected.end());
            EXPECT_LT(maxDifference(values, expected), (max - min) / 65535.0f + 1e-6f);
        }
    }
    if (GetParam().version >= 3) {
        EXPECT_EQ(buffer->holoDimX(), HOLO_WIDTH);
        EXPECT_EQ(buffer->holoBkgNm(), 1.337);
        EXPECT_EQ(buffer->annotations().annotFloat("mounting medium IOR"), 1.337);
        EXPECT_TRUE(buffer->hasHolograms());
        unsigned char* holograms = nullptr;
        ASSERT_EQ(buffer->getHolograms(2, &holograms), 2);
        const std::unique_ptr<unsigned char[]> owned(holograms);
        EXPECT_EQ(std::vector<unsigned char>(holograms, holograms + 2 * HOLO_WIDTH * HOLO_HEIGHT), hologramStack(2, 2));
        EXPECT_EQ(buffer->getHolograms(1, &holograms), -1);
    } else {
        EXPECT_FALSE(buffer->hasHolograms());
    }
    if (GetParam().version >= 1) {
        EXPECT_EQ(buffer->acqTime(), "24.12.2019 10:11:12");
    }
}

TEST_P(RawCodecTest, HeaderFieldsSitWhereTheVersionPutsThem)
{
    const auto path = write();
    const std::string bytes = fileBytes(path);
    const int version = GetParam().version;
    const std::size_t sizes = version == 0 ? 0 : 17;
    if (version > 0) {
        EXPECT_EQ(bytes.substr(0, 8), std::string("SARNIK\0\x04", 8));
        EXPECT_EQ(valueAt<std::int32_t>(bytes, 8), version);
        EXPECT_EQ(valueAt<std::int32_t>(bytes, 12), GetParam().isFloat ? 0 : 1);
        EXPECT_EQ(valueAt<std::uint8_t>(bytes, 16), 1);
    }
    EXPECT_EQ(valueAt<std::int32_t>(bytes, sizes), SIZE.x);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, sizes + 4), SIZE.y);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, sizes + 8), SIZE.z);
    EXPECT_EQ(valueAt<double>(bytes, sizes + 12), 1.5e-7);
    EXPECT_EQ(valueAt<double>(bytes, sizes + 28), 3.2e-7);
    // The base fields end at 36 (version 0), 53 (1 and 2) or 145 (3 and 4); zeros follow.
    const std::size_t baseEnd = version == 0 ? 36 : version < 3 ? 53 : 145;
    if (version >= 3) {
        EXPECT_EQ(valueAt<double>(bytes, 137), 33.0);
    }
    EXPECT_EQ(bytes.substr(baseEnd, 1024 - baseEnd), std::string(1024 - baseEnd, '\0'));
    // The first block follows the header; from version 3 it starts with its kind byte.
    if (version >= 3) {
        EXPECT_EQ(bytes[1024], 'H');
    } else {
        EXPECT_EQ(valueAt<std::int32_t>(bytes, 1024), 7);
    }
    // Trailer end: the frame count, then 4 zero bytes.
    EXPECT_EQ(valueAt<std::int32_t>(bytes, bytes.size() - 8), FRAMES);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, bytes.size() - 4), 0);
}

TEST_P(RawCodecTest, IndexFlagZeroRebuildsTheSameFrames)
{
    const auto path = write();
    const auto indexed = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(indexed, nullptr);
    if (GetParam().version >= 1)
        patchValue<std::uint8_t>(path, 16, 0);
    else
        patchValue<std::int32_t>(path, static_cast<long long>(std::filesystem::file_size(path)) - 4, -1);

    zv::test::LogCapture log;
    const auto rebuilt = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(log.contains("Rebuilding index of corrupted file.", spdlog::level::info));
    EXPECT_EQ(rebuilt->framesTime(), indexed->framesTime());
    EXPECT_EQ(rebuilt->framesStatus(), indexed->framesStatus());
    EXPECT_EQ(rebuilt->framesStored(), indexed->framesStored());
    EXPECT_EQ(rebuilt->hasHolograms(), indexed->hasHolograms());
    for (int f = 0; f < FRAMES; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(rebuilt->streamPos(f, -1), indexed->streamPos(f, -1));
        EXPECT_EQ(rebuilt->streamHoloPos(f), indexed->streamHoloPos(f));
        EXPECT_EQ(readFrame(*rebuilt, f), readFrame(*indexed, f));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, RawCodecTest,
                         ::testing::Values(CodecCase{"VOF", true, 0}, CodecCase{"VOF", true, 1},
                                           CodecCase{"VOF", true, 2}, CodecCase{"vof", true, 3},
                                           CodecCase{"VOF", true, 4}, CodecCase{"VOL", false, 0},
                                           CodecCase{"VOL", false, 1}, CodecCase{"VOL", false, 2},
                                           CodecCase{"vol", false, 3}, CodecCase{"VOL", false, 4}),
                         [](const auto& info) {
                             return std::string(info.param.isFloat ? "Float" : "U16") + "Version"
                                    + std::to_string(info.param.version);
                         });

TEST(FrameFileTest, HeaderOffsetsAndTrailerAreWhereTheFormatPutsThem)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "golden.VOF";
    {
        VolumeBufferRawFloat writer(4);
        setTestParameters(writer, {2, 1, 1});
        writer.reset(path);
        const float frame0[2] = {1.5f, -2.0f};
        ASSERT_EQ(writer.putHolo(hologramStack(1, 0).data(), 1, 40, 0), 0);
        ASSERT_EQ(writer.put(frame0, 40, 0), 0);
        const float frame1[2] = {3.0f, 4.0f};
        ASSERT_EQ(writer.put(frame1, 90, 1), 0);
    }
    const std::string bytes = fileBytes(path);
    EXPECT_EQ(bytes.substr(0, 8), std::string("SARNIK\0\x04", 8));
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 8), 4);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 12), 0);
    EXPECT_EQ(valueAt<std::uint8_t>(bytes, 16), 1);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 17), 2);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 21), 1);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 25), 1);
    EXPECT_EQ(valueAt<double>(bytes, 29), 1.5e-7);
    EXPECT_EQ(valueAt<double>(bytes, 37), 1.6e-7);
    EXPECT_EQ(valueAt<double>(bytes, 45), 3.2e-7);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 53), HOLO_WIDTH);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 57), HOLO_HEIGHT);
    EXPECT_EQ(valueAt<double>(bytes, 61), 201.5);
    EXPECT_EQ(valueAt<double>(bytes, 69), 199.25);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 77), 160);
    EXPECT_EQ(valueAt<double>(bytes, 81), 5.5e-6);
    EXPECT_EQ(valueAt<double>(bytes, 89), 5.6e-6);
    EXPECT_EQ(valueAt<double>(bytes, 97), 62.5);
    EXPECT_EQ(valueAt<double>(bytes, 105), 1.337);
    EXPECT_EQ(valueAt<double>(bytes, 113), 5.3e-7);
    EXPECT_EQ(valueAt<double>(bytes, 121), 12.5);
    EXPECT_EQ(valueAt<double>(bytes, 129), -7.25);
    EXPECT_EQ(valueAt<double>(bytes, 137), 33.0);
    EXPECT_EQ(bytes.substr(145, 1024 - 145), std::string(1024 - 145, '\0'));

    // Hologram block at 1024: 64-byte header area and 1 × 8 × 6 bytes.
    EXPECT_EQ(bytes[1024], 'H');
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 1025), 40);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 1029), 1);
    EXPECT_EQ(bytes.substr(1033, 1088 - 1033), std::string(1088 - 1033, '\0'));
    // Volume blocks at 1024 + 64 + 48 = 1136 and 1136 + 64 + 8 = 1208.
    EXPECT_EQ(bytes[1136], 'V');
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 1137), 40);
    EXPECT_EQ(valueAt<float>(bytes, 1141), -2.0f);
    EXPECT_EQ(valueAt<float>(bytes, 1145), 1.5f);
    EXPECT_EQ(valueAt<float>(bytes, 1200), 1.5f);
    EXPECT_EQ(valueAt<float>(bytes, 1204), -2.0f);
    EXPECT_EQ(bytes[1208], 'V');
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 1209), 90);
    EXPECT_EQ(valueAt<float>(bytes, 1272), 3.0f);

    // Trailer from 1280: table, 4 zero bytes, A, times, hologram offsets, volume offsets, n, 4 zero bytes.
    const std::size_t end = bytes.size();
    EXPECT_EQ(valueAt<std::int32_t>(bytes, end - 4), 0);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, end - 8), 2);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 16), 1208);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 24), 1136);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 32), -1);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 40), 1024);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 48), 90);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 56), 40);
    EXPECT_EQ(valueAt<std::int64_t>(bytes, end - 64), 1280);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, end - 68), 0);
    EXPECT_EQ(valueAt<std::int32_t>(bytes, 1280), 6); // six integer annotations
    AnnotationIndex table;
    std::istringstream stream(bytes.substr(1280, end - 68 - 1280));
    table.load(stream);
    EXPECT_EQ(table.annotString("Microscope"), "0F-07-0E-05-00-00-00-01");
    EXPECT_EQ(stream.tellg(), static_cast<std::streampos>(end - 68 - 1280));
}

TEST(FrameFileTest, SixteenBitFramesStayWithinOneStep)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "step.VOL";
    std::vector<float> values(SIZE.voxels());
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -3.0f + 0.731f * static_cast<float>(i);
    {
        VolumeBufferRawU16 writer(0);
        setTestParameters(writer, SIZE);
        writer.reset(path);
        ASSERT_EQ(writer.put(values.data(), 5, 0), 0);
    }
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->formatVersion(), 0);
    const float step = (values.back() - values.front()) / 65535.0f;
    EXPECT_LT(maxDifference(readFrame(*buffer, 0), values), step + 1e-5f);
    const auto [min, max] = buffer->minMax(0);
    EXPECT_EQ(min, values.front());
    EXPECT_EQ(max, values.back());
}

TEST(FrameFileTest, ConstantFramesReadBackAsTheirConstant)
{
    for (const bool isFloat : {true, false}) {
        SCOPED_TRACE(isFloat);
        zv::test::TemporaryDir dir;
        const auto path = dir / (isFloat ? "constant.VOF" : "constant.VOL");
        const std::vector<float> values(SIZE.voxels(), 1.3375f);
        {
            std::unique_ptr<VolumeBufferFrameBased> writer;
            if (isFloat)
                writer = std::make_unique<VolumeBufferRawFloat>(0);
            else
                writer = std::make_unique<VolumeBufferRawU16>(0);
            setTestParameters(*writer, SIZE);
            writer->reset(path);
            ASSERT_EQ(writer->put(values.data(), 5, 0), 0);
        }
        zv::test::LogCapture log;
        const auto buffer = VolumeBufferFrameBased::smartLoad(path);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(readFrame(*buffer, 0), values);
        EXPECT_EQ(buffer->minMax(0), std::make_pair(1.3375f, 1.3375f));
        EXPECT_FALSE(log.contains("Likely corrupted file"));
    }
}

TEST(FrameFileTest, ReversedExtremesAreReadAsZeroToOne)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "reversed.VOL";
    writeFile<VolumeBufferRawU16>(path, 1);
    // Frame 0's min and max at block offsets 4 and 8 (no kind byte before version 3).
    const auto buffer0 = VolumeBufferFrameBased::smartLoad(path);
    const long long block = buffer0->streamPos(0, -1);
    patchValue<float>(path, block + 4, 2.0f);
    patchValue<float>(path, block + 8, 1.0f);
    zv::test::LogCapture log;
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    const auto values = readFrame(*buffer, 0);
    EXPECT_TRUE(log.contains("Likely corrupted file. Try to return the unscaled data", spdlog::level::err));
    EXPECT_GE(*std::min_element(values.begin(), values.end()), 0.0f);
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 1.0f);
}

TEST(FrameFileTest, ShiftIsAddedOnWritingAndTakenOffOnReading)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "shift.VOF";
    const auto values = smoothVolume(SIZE, 4);
    {
        VolumeBufferRawFloat writer(3);
        setTestParameters(writer, SIZE);
        writer.setIORShift(0.25f);
        writer.reset(path);
        ASSERT_EQ(writer.put(values.data(), 1, 0), 0);
    }
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getAbsoluteIORShift(), 0.25f);
    EXPECT_LT(maxDifference(readFrame(*buffer, 0), values), 1e-6f);
    // The stored values carry the shift.
    const std::string bytes = fileBytes(path);
    EXPECT_NEAR(valueAt<float>(bytes, 1024 + 64), values[0] + 0.25f, 1e-6f);
}

TEST(FrameFileTest, CachedFrameServesAnotherBoxWithoutTheFile)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "cache.VOF";
    writeFile<VolumeBufferRawFloat>(path, 4);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    const auto whole = readFrame(*buffer, 1);
    EXPECT_EQ(buffer->frameIndex(), 1);
    // Overwrite the frame's payload on disk: a box read from the cache does not see it.
    patchFile(path, buffer->streamPos(1, 0), std::string(64, '\0').data(), 64);
    std::vector<float> box(2 * 2 * 3);
    ASSERT_EQ(buffer->get(1, box.data(), {1, 2, 1, 2, 2, 3}), 1007);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(box[static_cast<std::size_t>((z * 2 + y) * 3 + x)],
                          whole[static_cast<std::size_t>(((1 + z) * SIZE.y + 2 + y) * SIZE.x + 1 + x)]);
}

TEST(FrameFileTest, BoxOfAFrameNotCachedNeedsOnlyTheBox)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "box.VOL";
    writeFile<VolumeBufferRawU16>(path, 2);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<float> box(4, -1.0f);
    ASSERT_EQ(buffer->get(2, box.data(), {2, 3, 4, 1, 1, 1}), 2007);
    EXPECT_EQ(box[1], -1.0f);
    EXPECT_EQ(box[0], readFrame(*buffer, 2)[static_cast<std::size_t>((2 * SIZE.y + 3) * SIZE.x + 4)]);
    EXPECT_EQ(vbCodeOf([&] { buffer->get(2, box.data(), {0, 0, 0, 4, 1, 1}); }), 6);
}

TEST(FrameFileTest, FramesThatCannotBeReadGiveMinusOne)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "gaps.VOF";
    {
        VolumeBufferRawFloat writer(4);
        setTestParameters(writer, SIZE);
        writer.reset(path);
        ASSERT_EQ(writer.put(smoothVolume(SIZE, 0).data(), 3, 0), 0);
        ASSERT_EQ(writer.put(nullptr, 4, 1), 0);
        ASSERT_EQ(writer.put(smoothVolume(SIZE, 2).data(), 5, 2), 0);
    }
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->framesStatus(), (std::vector<char>{'R', 'F', 'R'}));
    EXPECT_FALSE(buffer->hasFrame(1));
    EXPECT_FALSE(buffer->hasFrame(7));
    std::vector<float> out(SIZE.voxels(), -5.0f);
    EXPECT_EQ(buffer->get(1, out.data(), {}), -1);
    EXPECT_EQ(out, std::vector<float>(SIZE.voxels(), -5.0f));
    EXPECT_EQ(buffer->get(1, nullptr, {}), 4);
    EXPECT_EQ(buffer->get(-1, out.data(), {}), -1);
    EXPECT_EQ(buffer->get(3, out.data(), {}), -1);
    EXPECT_EQ(buffer->minMax(1), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(vbCodeOf([&] { buffer->frameTime(3); }), 6);
    EXPECT_EQ(vbCodeOf([&] { buffer->frameStatus(-1); }), 6);

    // Frame 0 is cached; frame 2 is cut off on disk: its read fails and the cache stays.
    const auto first = readFrame(*buffer, 0);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(buffer->streamPos(2, 1)));
    EXPECT_EQ(buffer->get(2, out.data(), {}), -1);
    EXPECT_EQ(buffer->frameIndex(), 0);
    EXPECT_EQ(readFrame(*buffer, 0), first);
}

TEST(FrameFileTest, WritingRules)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "rules.VOF";
    writeFile<VolumeBufferRawFloat>(path, 4);
    const auto loaded = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->put(smoothVolume(SIZE, 0).data(), 1, 3), -1);
    EXPECT_EQ(loaded->putHolo(hologramStack(1, 0).data(), 1, 1, 3), -1);

    VolumeBufferRawFloat writer(4);
    setTestParameters(writer, SIZE);
    writer.reset(dir / "twice.VOF");
    ASSERT_EQ(writer.putHolo(hologramStack(1, 0).data(), 1, 1, 0), 0);
    EXPECT_EQ(writer.frameStatus(0), 'S');
    EXPECT_EQ(vbCodeOf([&] { writer.putHolo(hologramStack(1, 0).data(), 1, 1, 0); }), 6);
    EXPECT_EQ(vbCodeOf([&] { writer.putHolo(nullptr, 1, 1, 1); }), 6);
    EXPECT_EQ(vbCodeOf([&] { writer.put(smoothVolume(SIZE, 0).data(), 1, -1); }), 6);

    VolumeBufferRawFloat old(2);
    setTestParameters(old, SIZE);
    old.reset(dir / "old.VOF");
    EXPECT_EQ(vbCodeOf([&] { old.putHolo(hologramStack(1, 0).data(), 1, 1, 0); }), 6);
    EXPECT_EQ(vbCodeOf([&] { old.holoFramHeaderSize(); }), 6);

    VolumeBufferRawFloat unset(4);
    EXPECT_THROW(unset.reset(dir / "unset.VOF"), zv::LogicError);
    EXPECT_EQ(vbCodeOf([&] { setTestParameters(unset, {1024, 1024, 257}); }), 6);
}

TEST(FrameFileTest, WritingAfterTheIndexKeepsTheFileReadable)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "append.VOF";
    {
        VolumeBufferRawFloat writer(4);
        setTestParameters(writer, SIZE);
        writer.reset(path);
        ASSERT_EQ(writer.put(smoothVolume(SIZE, 0).data(), 1, 0), 0);
        writer.writeIndex();
        ASSERT_NE(VolumeBufferFrameBased::smartLoad(path), nullptr);
        ASSERT_EQ(writer.put(smoothVolume(SIZE, 1).data(), 2, 1), 0);
    }
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->nFrames(), 2);
    EXPECT_EQ(readFrame(*buffer, 1), smoothVolume(SIZE, 1));
    patchValue<std::uint8_t>(path, 16, 0);
    const auto rebuilt = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->nFrames(), 2);
}

TEST(FrameFileTest, SmartLoadChoosesTheCodecByExtensionAndHeader)
{
    zv::test::TemporaryDir dir;
    writeFile<VolumeBufferRawU16>(dir / "plain.VOL", 0);
    writeFile<VolumeBufferRawFloat>(dir / "signed.VOL", 2);
    writeFile<VolumeBufferRawFloat>(dir / "lower.vof", 1);
    writeFile<VolumeBufferRawFloat>(dir / "wrong.VO1", 4);
    writeFile<VolumeBufferRawFloat>(dir / "other.dat", 4);

    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "plain.VOL"), VBTYPE_RAW_U16);
    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "signed.VOL"), VBTYPE_RAW_FLOAT);
    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "lower.vof"), VBTYPE_RAW_FLOAT);
    std::filesystem::copy_file(dir / "other.dat", dir / "x.vo1x");
    std::filesystem::copy_file(dir / "other.dat", dir / "x.VO1X");
    std::filesystem::copy_file(dir / "other.dat", dir / "x.Vo4");
    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "x.vo1x"), VBTYPE_MPEG1X);
    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "x.VO1X"), VBTYPE_MPEG1X);
    EXPECT_EQ(VolumeBufferFrameBased::fileType(dir / "x.Vo4"), VBTYPE_MPEG4);
    EXPECT_EQ(VolumeBufferFrameBased::fileFormatVersion(dir / "signed.VOL"), 2);
    EXPECT_EQ(VolumeBufferFrameBased::fileFormatVersion(dir / "plain.VOL"), 0);

    EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "plain.VOL")->fileType(), VBTYPE_RAW_U16);
    EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "signed.VOL")->fileType(), VBTYPE_RAW_FLOAT);
    EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "lower.vof")->fileType(), VBTYPE_RAW_FLOAT);
    {
        zv::test::LogCapture log;
        EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "wrong.VO1"), nullptr);
        EXPECT_TRUE(log.contains("could not open file", spdlog::level::err));
        EXPECT_TRUE(log.contains("error 3", spdlog::level::err));
        EXPECT_TRUE(log.contains("File type does not corresponds with this filetype!", spdlog::level::debug));
    }
    {
        zv::test::LogCapture log;
        EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "other.dat"), nullptr);
        EXPECT_TRUE(log.contains("Volume buffer type could not be deduced", spdlog::level::err));
    }
    {
        zv::test::LogCapture log;
        EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "missing.VOF"), nullptr);
        EXPECT_TRUE(log.contains("could not open file", spdlog::level::err));
        EXPECT_EQ(vbCodeOf([&] { VolumeBufferFrameBased::fileFormatVersion(dir / "missing.VOF"); }), 2);
    }
    // A signed "VOL" whose version is negative.
    patchValue<std::int32_t>(dir / "signed.VOL", 8, -2);
    EXPECT_EQ(vbCodeOf([&] { VolumeBufferFrameBased::fileType(dir / "signed.VOL"); }), 3);
    EXPECT_EQ(VolumeBufferFrameBased::smartLoad(dir / "signed.VOL"), nullptr);
}

TEST(FrameFileTest, ReadOnlyFileLoads)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "locked.VOF";
    writeFile<VolumeBufferRawFloat>(path, 4);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // Root ignores permissions but not the immutable flag: with it, opening for writing fails.
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    const bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
                        && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    EXPECT_LT(::open(path.c_str(), O_RDWR), 0);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    if (locked) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(readFrame(*buffer, 2), smoothVolume(SIZE, 2));
}

TEST(FrameFileTest, VoxelCountIsCappedAtTwoToThe28)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "large.VOF";
    writeFile<VolumeBufferRawFloat>(path, 4, {1024, 1024, 256}, 0);
    {
        const auto buffer = VolumeBufferFrameBased::smartLoad(path);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->dimZ(), 256);
        EXPECT_EQ(buffer->nFrames(), 0);
    }
    patchValue<std::int32_t>(path, 25, 257);
    zv::test::LogCapture log;
    VolumeBufferRawFloat buffer(4);
    EXPECT_EQ(vbCodeOf([&] { buffer.loadFromFile(path); }), 6);
    EXPECT_TRUE(log.contains("volume dimensions are too large: (1024,1024,257).", spdlog::level::err));
}

TEST(FrameFileTest, UntrustedHeadersAndTrailersAreRefused)
{
    zv::test::TemporaryDir dir;
    const auto original = dir / "source.VOF";
    writeFile<VolumeBufferRawFloat>(original, 4);
    const long long size = static_cast<long long>(std::filesystem::file_size(original));
    struct Case
    {
        const char* name;
        long long offset;
        std::int64_t value;
        int width;
        int code;
    };
    const std::vector<Case> cases{
        {"version 5", 8, 5, 4, 1},
        {"x size 0", 17, 0, 4, 6},
        {"z size negative", 25, -3, 4, 6},
        {"hologram width negative", 53, -8, 4, 6},
        {"size product overflowing", 17, 0x7fffffff, 4, 6},
        {"frame count -1", size - 8, -1, 4, 6},
        {"frame count 1,000,000,001", size - 8, 1000000001, 4, 6},
        {"frame count beyond the file", size - 8, 100000, 4, 6},
        {"volume offset inside the header", size - 16, 512, 8, 7},
        {"volume offset beyond the file", size - 16, size + 10, 8, 7},
        {"hologram offset negative", size - 40, -9, 8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "case.VOF";
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        if (c.width == 4)
            patchValue<std::int32_t>(path, c.offset, static_cast<std::int32_t>(c.value));
        else
            patchValue<std::int64_t>(path, c.offset, c.value);
        VolumeBufferRawFloat buffer(4);
        EXPECT_EQ(vbCodeOf([&] { buffer.loadFromFile(path); }), c.code);
        EXPECT_EQ(VolumeBufferFrameBased::smartLoad(path), nullptr);
    }
}

TEST(FrameFileTest, OneObjectServesSeveralThreads)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "shared.VOL";
    writeFile<VolumeBufferRawU16>(path, 4);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    std::vector<std::vector<float>> expected;
    for (int f = 0; f < FRAMES; ++f)
        expected.push_back(readFrame(*buffer, f));
    std::vector<std::future<int>> readers;
    for (int t = 0; t < 4; ++t) {
        readers.push_back(std::async(std::launch::async, [&buffer, &expected, t] {
            int mismatches = 0;
            for (int i = 0; i < 30; ++i) {
                const int frame = (i + t) % FRAMES;
                mismatches += readFrame(*buffer, frame) != expected[static_cast<std::size_t>(frame)] ? 1 : 0;
                unsigned char* holograms = nullptr;
                if (buffer->getHolograms(0, &holograms) != 2)
                    ++mismatches;
                delete[] holograms;
            }
            return mismatches;
        }));
    }
    for (auto& reader : readers)
        EXPECT_EQ(reader.get(), 0);
}

TEST(FrameFileTest, ZeroFramesLoadEmpty)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "empty.VOF";
    writeFile<VolumeBufferRawFloat>(path, 4, SIZE, 0);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->nFrames(), 0);
    EXPECT_EQ(buffer->minMax(0, 5, 1), std::make_pair(0.0f, 0.0f));
    EXPECT_THROW(buffer->minMax(0, 5, 0), zv::LogicError);
}

TEST(FrameFileTest, HologramCountBeyondTheFileIsRefused)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "holograms.VOF";
    writeFile<VolumeBufferRawFloat>(path, 3);
    patchValue<std::int32_t>(path, 1024 + 5, 0x7fffffff);
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    ASSERT_NE(buffer, nullptr);
    unsigned char* holograms = nullptr;
    EXPECT_EQ(vbCodeOf([&] { buffer->getHolograms(0, &holograms); }), 7);
    EXPECT_EQ(holograms, nullptr);
    patchValue<std::int32_t>(path, 1024 + 5, -1);
    EXPECT_EQ(vbCodeOf([&] { buffer->getHolograms(0, &holograms); }), 7);
    EXPECT_EQ(vbCodeOf([&] { buffer->getHolograms(5, &holograms); }), 6);
}

} // namespace
} // namespace volcodec::test
