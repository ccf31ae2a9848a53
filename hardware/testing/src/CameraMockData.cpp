#include <hardware/testing/CameraMockData.h>

#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/ZVToolsArguments.h>

#include <QImage>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace zv::devices::testing {

namespace {

constexpr int SIDE = 1024;

void writeImage(const std::filesystem::path& file, int width, int height, int mark)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uchar>(100 + ((x + y) & 0x1f));
    }
    image.scanLine(0)[0] = static_cast<uchar>(mark);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

} // namespace

void useCameraMockData()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static test::TemporaryDir folder;
        writeImage(folder / "whiteLight.png", SIDE, SIDE, 7);
        writeImage(folder / "autofocus.tiff", 1936, 1216, 9);
        for (const char* name : {"fluoDAPI.png", "fluoGFP.png", "fluoFRD.png", "fluoRFP.png"})
            writeImage(folder / name, 512, 512, 11);
        std::ofstream holograms(folder / "holos_flipped.raw", std::ios::binary);
        std::vector<char> plane(std::size_t(SIDE) * SIDE, 50);
        for (char number = 1; number <= 3; ++number) {
            plane[0] = number;
            holograms.write(plane.data(), static_cast<std::streamsize>(plane.size()));
        }
        holograms.close();
        CommandLineParser parser;
        registerZVToolsArguments(parser);
        ASSERT_TRUE(parser.parse(QStringList{"app", "--mock_data", QString::fromStdString(folder.path().string())}));
    });
}

} // namespace zv::devices::testing
