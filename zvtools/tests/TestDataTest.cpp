#include <zvtools/CommandLineParser.h>
#include <zvtools/Exception.h>
#include <zvtools/TestData.h>
#include <zvtools/ZVToolsArguments.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr int HOLOGRAM_SIDE = 1024;
constexpr std::size_t HOLOGRAM_BYTES = std::size_t(HOLOGRAM_SIDE) * HOLOGRAM_SIDE;

void useMockFolder(const std::filesystem::path& folder)
{
    zv::CommandLineParser parser;
    zv::registerZVToolsArguments(parser);
    ASSERT_TRUE(parser.parse(QStringList{"app", "--mock_data", QString::fromStdString(folder.string())}));
}

// Fringes whose phase moves with the plane; the first byte of plane i is i, to recognise it.
void writeHolograms(const std::filesystem::path& file, int planes, std::size_t spareBytes = 0)
{
    std::vector<char> plane(HOLOGRAM_BYTES);
    std::ofstream out(file, std::ios::binary);
    for (int p = 0; p < planes; ++p) {
        for (int y = 0; y < HOLOGRAM_SIDE; ++y)
            for (int x = 0; x < HOLOGRAM_SIDE; ++x)
                plane[std::size_t(y) * HOLOGRAM_SIDE + x] =
                    static_cast<char>(128 + 100 * std::cos(0.35 * x + 0.12 * y + 0.2 * p));
        plane[0] = static_cast<char>(p);
        out.write(plane.data(), static_cast<std::streamsize>(plane.size()));
    }
    out.write(plane.data(), static_cast<std::streamsize>(spareBytes));
}

// A grey gradient whose first pixel carries a mark.
void writeImage(const std::filesystem::path& file, int width, int height, int mark)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uchar>((x + 2 * y) & 0xff);
    }
    image.scanLine(0)[0] = static_cast<uchar>(mark);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

int mark(const zv::PlaneData<unsigned char>& plane)
{
    return plane.constData()[0];
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const zv::RuntimeError& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

TEST(TestDataTest, HologramStackIsReadOnceAndPickedEvenly)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeHolograms(dir / "holos_flipped.raw", 30);
    {
        useMockFolder(dir.path());
        EXPECT_EQ(zv::test_data::holostackSize(), 30u);
        zv::test::LogCapture log;
        zv::test_data::preloadHolograms();
        EXPECT_TRUE(log.matching("Unexpected number of holograms").empty());
        EXPECT_EQ(zv::test_data::holostackSize(), 30u);

        const auto all = zv::test_data::getHolograms();
        ASSERT_EQ(all.size(), 30u);
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(mark(all[i]), i);
            EXPECT_EQ(all[i].height(), 1024);
            EXPECT_EQ(all[i].width(), 1024);
        }
        EXPECT_EQ(all[1].constData()[1], static_cast<unsigned char>(128 + 100 * std::cos(0.35 + 0.2)));

        struct Case
        {
            std::uint64_t count;
            std::vector<int> marks;
        };
        std::vector<int> everyThird, wrapped, all30;
        for (int i = 0; i < 10; ++i)
            everyThird.push_back(3 * i);
        for (int i = 0; i < 45; ++i)
            wrapped.push_back(i % 30);
        for (int i = 0; i < 30; ++i)
            all30.push_back(i);
        for (const Case& c :
             {Case{10, everyThird}, Case{45, wrapped}, Case{30, all30}, Case{0, {}}, Case{4, {0, 7, 14, 21}}}) {
            SCOPED_TRACE(c.count);
            const auto picked = zv::test_data::getHolograms(c.count);
            std::vector<int> marks;
            for (const auto& plane : picked) {
                marks.push_back(mark(plane));
                // The cached pixels are shared, never copied.
                EXPECT_EQ(plane.constData(), all[mark(plane)].constData());
            }
            EXPECT_EQ(marks, c.marks);
        }
    }
}

TEST(TestDataTest, ShortHologramFileWarnsWithTheCount)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeHolograms(dir / "holos_flipped.raw", 29, 1000);
    {
        useMockFolder(dir.path());
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test_data::getHolograms().size(), 29u);
        EXPECT_TRUE(log.contains("Unexpected number of holograms! (29 vs 30)", spdlog::level::warn));
        EXPECT_TRUE(log.contains("TestData:"));
        EXPECT_EQ(zv::test_data::holostackSize(), 29u);
        EXPECT_EQ(zv::test_data::getHolograms(30).size(), 30u);
    }
}

struct ShortHologramFile
{
    const char* what;
    std::ptrdiff_t bytes; // -1: no file
};

class MissingOrEmptyHologramFile : public ::testing::TestWithParam<ShortHologramFile>
{
};

TEST_P(MissingOrEmptyHologramFile, GivesNoPlanesAndNoDivision)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    if (GetParam().bytes >= 0)
        dir.writeFile("holos_flipped.raw", std::string(static_cast<std::size_t>(GetParam().bytes), '\x7f'));
    useMockFolder(dir.path());
    zv::test::LogCapture log;
    EXPECT_TRUE(zv::test_data::getHolograms().empty());
    EXPECT_TRUE(log.contains("Unexpected number of holograms! (0 vs 30)", spdlog::level::warn));
    EXPECT_EQ(zv::test_data::holostackSize(), 30u);
    EXPECT_TRUE(zv::test_data::getHolograms(0).empty());
    EXPECT_EQ(errorOf([] { zv::test_data::getHolograms(10); }), "Bad file \"holos_flipped.raw\".");
    EXPECT_TRUE(log.contains("Bad file \"holos_flipped.raw\".", spdlog::level::err));
}

INSTANTIATE_TEST_SUITE_P(TestDataTest, MissingOrEmptyHologramFile,
                         ::testing::Values(ShortHologramFile{"Missing", -1}, ShortHologramFile{"Empty", 0},
                                           ShortHologramFile{"LessThanAPlane",
                                                             static_cast<std::ptrdiff_t>(HOLOGRAM_BYTES) - 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(TestDataTest, WhiteLightOfTheWrongSizeIsRejectedAndReadAgainLater)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeImage(dir / "whiteLight.png", 1024, 1000, 1);
    {
        useMockFolder(dir.path());
        zv::test::LogCapture log;
        EXPECT_EQ(errorOf([] { zv::test_data::getWhiteLight(); }), "Bad file \"whiteLight.png\".");
        EXPECT_EQ(log.matching("Bad file \"whiteLight.png\".").size(), 1u);
        EXPECT_TRUE(log.contains("TestData:", spdlog::level::err));

        writeImage(dir / "whiteLight.png", 1024, 1024, 2);
        const auto first = zv::test_data::getWhiteLight();
        EXPECT_EQ(mark(first), 2);
        EXPECT_EQ(first.width(), 1024);
        EXPECT_EQ(first.height(), 1024);
        EXPECT_EQ(first.constData()[1024 * 3 + 5], (5 + 2 * 3) & 0xff);

        // Cached: a changed file is not read again, and the pixels are shared.
        writeImage(dir / "whiteLight.png", 1024, 1024, 3);
        auto second = zv::test_data::getWhiteLight();
        EXPECT_EQ(second.constData(), first.constData());
        // A writer gets its own pixels and leaves the cache alone.
        second.data()[0] = 99;
        EXPECT_NE(second.constData(), first.constData());
        EXPECT_EQ(mark(zv::test_data::getWhiteLight()), 2);
    }
}

TEST(TestDataTest, MissingImagesAreBadFiles)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    {
        useMockFolder(dir.path());
        EXPECT_EQ(errorOf([] { zv::test_data::getWhiteLight(); }), "Bad file \"whiteLight.png\".");
        EXPECT_EQ(errorOf([] { zv::test_data::getAutofocus(); }), "Bad file \"autofocus.tiff\".");
        EXPECT_EQ(errorOf([] { zv::test_data::getFluo("GFP"); }), "Bad file \"fluoDAPI.png\".");
    }
}

TEST(TestDataTest, AutofocusIsReadFromTiff)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeImage(dir / "autofocus.tiff", 1936, 1216, 77);
    {
        useMockFolder(dir.path());
        const auto plane = zv::test_data::getAutofocus();
        EXPECT_EQ(plane.width(), 1936);
        EXPECT_EQ(plane.height(), 1216);
        EXPECT_EQ(mark(plane), 77);
        EXPECT_EQ(plane.constData()[1936 * 1215 + 1935], (1935 + 2 * 1215) & 0xff);
    }
}

TEST(TestDataTest, FluorescenceChannelsComeFromTheirFiles)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeImage(dir / "fluoDAPI.png", 512, 512, 10);
    writeImage(dir / "fluoGFP.png", 512, 512, 20);
    writeImage(dir / "fluoFRD.png", 512, 512, 30);
    writeImage(dir / "fluoRFP.png", 512, 512, 40);
    {
        useMockFolder(dir.path());
        struct Case
        {
            const char* channel;
            int mark;
        };
        for (const Case& c : {Case{"DAPI", 10}, Case{"GFP", 20}, Case{"OFP", 30}, Case{"RFP", 40}}) {
            SCOPED_TRACE(c.channel);
            const auto plane = zv::test_data::getFluo(c.channel);
            EXPECT_EQ(mark(plane), c.mark);
            EXPECT_EQ(plane.width(), 512);
            EXPECT_EQ(zv::test_data::getFluo(c.channel).constData(), plane.constData());
        }
        EXPECT_THROW(zv::test_data::getFluo("FRD"), std::out_of_range);
    }
}

TEST(TestDataTest, FailedFluorescenceLoadIsRetried)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeImage(dir / "fluoDAPI.png", 512, 512, 10);
    writeImage(dir / "fluoGFP.png", 512, 512, 20);
    writeImage(dir / "fluoFRD.png", 500, 512, 30);
    writeImage(dir / "fluoRFP.png", 512, 512, 40);
    {
        useMockFolder(dir.path());
        EXPECT_EQ(errorOf([] { zv::test_data::getFluo("DAPI"); }), "Bad file \"fluoFRD.png\".");
        writeImage(dir / "fluoFRD.png", 512, 512, 31);
        EXPECT_EQ(mark(zv::test_data::getFluo("OFP")), 31);
        EXPECT_EQ(mark(zv::test_data::getFluo("DAPI")), 10);
    }
}

TEST(TestDataTest, WithoutTheOptionTheDefaultFolderIsUsed)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    std::filesystem::create_directories(dir / "mock");
    writeImage(dir / "mock" / "whiteLight.png", 1024, 1024, 55);
    {
        // The test-data root is read once per process, on first use.
        const zv::test::ScopedEnv root("ZV_TEST_DATA_ROOT", dir.path().string());
        EXPECT_EQ(mark(zv::test_data::getWhiteLight()), 55);
    }
}

TEST(TestDataTest, MipPathsLieInTheTestDataRootWhateverTheMockFolder)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir root;
    zv::test::TemporaryDir mock;
    {
        const zv::test::ScopedEnv rootVariable("ZV_TEST_DATA_ROOT", root.path().string());
        useMockFolder(mock.path());
        const boost::filesystem::path expectedRoot(root.path().string());
        EXPECT_EQ(zv::test_data::getMipPath(true), expectedRoot / "MipCorrected.tiff");
        EXPECT_EQ(zv::test_data::getMipPath(false), expectedRoot / "MipNotCorrected.tiff");
    }
}

TEST(TestDataTest, ConcurrentFirstCallsShareOneLoad)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    writeImage(dir / "whiteLight.png", 1024, 1024, 5);
    writeHolograms(dir / "holos_flipped.raw", 30);
    {
        useMockFolder(dir.path());
        constexpr int THREADS = 8;
        std::vector<const unsigned char*> whiteLight(THREADS);
        std::vector<const unsigned char*> firstHologram(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                whiteLight[t] = zv::test_data::getWhiteLight().constData();
                firstHologram[t] = zv::test_data::getHolograms(1).front().constData();
            });
        for (auto& thread : threads)
            thread.join();
        for (int t = 1; t < THREADS; ++t) {
            EXPECT_EQ(whiteLight[t], whiteLight[0]);
            EXPECT_EQ(firstHologram[t], firstHologram[0]);
        }
        EXPECT_EQ(zv::test_data::holostackSize(), 30u);
    }
}
