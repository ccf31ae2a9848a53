#include "VolumeFixtures.h"

#include <volcodec/VBException.h>
#include <volcodec/VolumeBufferRawFloat.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace volcodec::test {
namespace {

// Opens the protected sample operations to the tests.
class Probe : public VolumeBufferRawFloat
{
public:
    explicit Probe(int version = 4) : VolumeBufferRawFloat(version) {}
    using VolumeBuffer::minMax3D;
    using VolumeBuffer::shiftIOR;
    void setVersion(int version) { m_formatVersion = version; }
};

TEST(VBExceptionTest, MessageNamesCodeFileAndLine)
{
    const std::vector<std::pair<int, std::string>> texts{
        {1, "Unknown format (1)"},
        {2, "Bad stream (2)"},
        {3, "Inconsistant file type (3)"},
        {4, "Read only (4)"},
        {5, "Compression failure (5)"},
        {6, "Invalid operation (6)"},
        {7, "Unexpected or corrupted file content (7)"},
        {0, "Unexpected failure"},
        {9, "Unexpected failure"},
    };
    for (const auto& [code, text] : texts) {
        SCOPED_TRACE(code);
        const VBException error(code, "src/File.cpp", 148);
        EXPECT_EQ(std::string(error.what()), text + " in src/File.cpp:148");
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.file(), "src/File.cpp");
        EXPECT_EQ(error.line(), 148);
    }
}

TEST(VolumeBufferTest, NewBufferIsReadOnlyWithDefaults)
{
    VolumeBufferRawFloat buffer(4);
    EXPECT_FALSE(buffer.writeable());
    EXPECT_EQ(buffer.dimX(), 0);
    EXPECT_EQ(buffer.dimZ(), 0);
    EXPECT_EQ(buffer.holoDimX(), 0);
    EXPECT_EQ(buffer.holoMagn(), 1.0);
    EXPECT_EQ(buffer.holoBkgNm(), 1.0);
    EXPECT_EQ(buffer.microscopeSerial(), "FF-FF-FF-FF-FF-FF-FF-FF");
    EXPECT_EQ(buffer.acqTime(), "01.01.2016");
    EXPECT_EQ(buffer.holoFFCX(), 0.0);
}

TEST(VolumeBufferTest, HologramFilterComesFromTheHeaderFromVersionFourElseFromTheTable)
{
    Probe buffer(3);
    setTestParameters(buffer, {4, 3, 2});
    EXPECT_EQ(buffer.holoFFCX(), 26.0);
    EXPECT_EQ(buffer.holoFFCY(), -79.0);
    EXPECT_EQ(buffer.holoFFR(), 16.0);
    buffer.setVersion(4);
    EXPECT_EQ(buffer.holoFFCX(), 12.5);
    EXPECT_EQ(buffer.holoFFCY(), -7.25);
    EXPECT_EQ(buffer.holoFFR(), 33.0);
    buffer.setVersion(3);
    buffer.annotations().setFixedStringAnnot("Microscope", "00-00-00-00-00-00-00-00");
    EXPECT_EQ(buffer.holoFFCX(), 0.0);
    EXPECT_EQ(buffer.holoFFR(), 0.0);
}

TEST(VolumeBufferTest, ParametersAreMirroredInTheAnnotations)
{
    VolumeBufferRawFloat buffer(4);
    buffer.setIORShift(0.25f);
    setTestParameters(buffer, {4, 3, 2});
    const auto& index = buffer.annotations();
    EXPECT_EQ(index.annotInt("X size"), 4);
    EXPECT_EQ(index.annotInt("hologram height"), HOLO_HEIGHT);
    EXPECT_EQ(index.annotFloat("Z resolution"), 3.2e-7);
    EXPECT_EQ(index.annotFloat("mounting medium IOR"), 1.337);
    EXPECT_EQ(index.annotFloat("Shifted RI Value"), 0.25);
    EXPECT_EQ(index.annotString("Acquisition time"), "24.12.2019 10:11:12");
    EXPECT_TRUE(index.changed());

    VolumeBufferRawFloat copy(4);
    copy.setParameters(buffer);
    EXPECT_EQ(copy.dimY(), 3);
    EXPECT_EQ(copy.holoFFCY(), -7.25);
    EXPECT_EQ(copy.microscopeSerial(), "0F-07-0E-05-00-00-00-01");
}

TEST(VolumeBufferTest, ShiftAccumulates)
{
    VolumeBufferRawFloat buffer(4);
    buffer.setIORShift(0.5f);
    buffer.setIORShift(0.5f);
    EXPECT_EQ(buffer.getAbsoluteIORShift(), 1.0f);
    EXPECT_EQ(buffer.requestedIORShift(), 0.5f);
    EXPECT_EQ(buffer.annotations().annotFloat("Shifted RI Value"), 1.0);
}

TEST(VolumeBufferTest, ShiftAndExtremesOfSamples)
{
    std::vector<float> data{1.0f, 2.0f};
    zv::test::LogCapture log;
    Probe::shiftIOR(data.data(), 2, 0.0f);
    EXPECT_EQ(data, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_FALSE(log.contains("applyIOR"));
    Probe::shiftIOR(data.data(), 2, 0.25f);
    EXPECT_EQ(data, (std::vector<float>{0.75f, 1.75f}));

    const std::vector<float> values{3, -1, 7, -1, 7};
    EXPECT_EQ(Probe::minMax3D(values.data(), 5), std::make_pair(-1.0f, 7.0f));
    const std::vector<float> large{2e10f, 3e10f};
    EXPECT_EQ(Probe::minMax3D(large.data(), 2), std::make_pair(2e10f, 3e10f));
    EXPECT_EQ(Probe::minMax3D(nullptr, 0), std::make_pair(1e10f, -1e10f));
}

TEST(VolumeBufferTest, CropCopiesBoxesAndRefusesBoxesOutsideTheVolume)
{
    VolumeBufferRawFloat buffer(4);
    const Size size{4, 3, 2};
    setTestParameters(buffer, size);
    std::vector<float> volume(static_cast<std::size_t>(size.voxels()));
    for (std::size_t i = 0; i < volume.size(); ++i)
        volume[i] = static_cast<float>(i);

    std::vector<float> whole(volume.size());
    buffer.crop(whole.data(), volume.data(), {0, 0, 0, 2, 3, 4});
    EXPECT_EQ(whole, volume);

    std::vector<float> box(4);
    buffer.crop(box.data(), volume.data(), {1, 1, 2, 1, 2, 2});
    EXPECT_EQ(box, (std::vector<float>{18, 19, 22, 23}));

    std::vector<float> inPlace = volume;
    buffer.crop(inPlace.data(), inPlace.data(), {1, 1, 2, 1, 2, 2});
    EXPECT_EQ(std::vector<float>(inPlace.begin(), inPlace.begin() + 4), box);

    const std::vector<std::vector<int>> refused{
        {0, 0, 0, 3, 3, 4}, {0, 0, -1, 1, 1, 1}, {0, 2, 0, 1, 2, 1},
        {0, 0, 0, 1, 1},    {0, 0, 0, 1, 1, 5},  {0, 0, 0, -1, 1, 1},
    };
    for (const auto& roi : refused) {
        SCOPED_TRACE(::testing::PrintToString(roi));
        try {
            buffer.crop(box.data(), volume.data(), roi);
            ADD_FAILURE() << "box accepted";
        } catch (const VBException& e) {
            EXPECT_EQ(e.code(), 6);
        }
    }
}

TEST(VolumeBufferTest, ProjectedVoxelSizeOfEachCodec)
{
    EXPECT_EQ(VolumeBuffer::projectedFrameVoxelSize(VBTYPE_RAW_FLOAT), 4.0);
    EXPECT_EQ(VolumeBuffer::projectedFrameVoxelSize(VBTYPE_RAW_U16), 2.0);
    EXPECT_EQ(VolumeBuffer::projectedFrameVoxelSize(VBTYPE_MPEG1X), 0.45);
    EXPECT_EQ(VolumeBuffer::projectedFrameVoxelSize(VBTYPE_DEFLATE), 1.2);
    for (const VBTYPE type : {VBTYPE_MPEG1, VBTYPE_MPEG4, VBTYPE_UNKNOWN}) {
        SCOPED_TRACE(static_cast<int>(type));
        zv::test::LogCapture log;
        try {
            VolumeBuffer::projectedFrameVoxelSize(type);
            ADD_FAILURE() << "no error";
        } catch (const zv::LogicError& e) {
            EXPECT_STREQ(e.what(), "Unexpected type");
        }
        EXPECT_TRUE(log.contains("VolumeBuffer:", spdlog::level::err));
        EXPECT_TRUE(log.contains("Unexpected type", spdlog::level::err));
    }
}

} // namespace
} // namespace volcodec::test
