#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/RepresentativeImage.h>

#include <framestore/annotations/RIVol.h>
#include <storage/utils/ImageConversions.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/JsonSerializer.h>

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using ClusterId = IKelvoAnalytics::ClusterId;
using Pairs = std::vector<std::pair<QImage, annotations::Annotations>>;

// PIL, not Qt, reads the PNG back: Base64 text in a file, one line of mode and size, one of pixels.
const char* const DECODE_SCRIPT = R"(import base64, io, sys
from PIL import Image
data = base64.b64decode(open(sys.argv[1], 'rb').read(), validate=True)
image = Image.open(io.BytesIO(data))
print(image.format, image.mode, image.size[0], image.size[1])
print(' '.join('%d,%d,%d,%d' % pixel for pixel in image.convert('RGBA').getdata()))
)";

annotations::RIVol volume(double minRI, double maxRI)
{
    return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)), 96,
                              "water", RIType(1.333), RIType(minRI), RIType(maxRI), false, false, 95, 120.5,
                              annotations::Annotations());
}

QImage filled(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

std::vector<std::string> keysOf(const GroupProperty& group)
{
    std::vector<std::string> keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

TEST(ClusterPreviewRecordsTest, RepresentativeImageHoldsThePngOfTheImageAsBase64)
{
    QImage image(3, 2, QImage::Format_RGBA8888);
    const QColor colors[2][3] = {{QColor(255, 0, 0, 255), QColor(0, 255, 0, 128), QColor(0, 0, 255, 64)},
                                 {QColor(10, 20, 30, 255), QColor(200, 100, 50, 200), QColor(1, 2, 3, 4)}};
    std::string expectedPixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            image.setPixelColor(x, y, colors[y][x]);
            const QColor& c = colors[y][x];
            expectedPixels += (expectedPixels.empty() ? "" : " ") + std::to_string(c.red()) + ","
                              + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ","
                              + std::to_string(c.alpha());
        }

    const RepresentativeImage representative(image, RIType(1.33), RIType(1.42));
    EXPECT_EQ(representative.name(), "representative");
    EXPECT_EQ(representative.displayName(), "");
    EXPECT_EQ(keysOf(representative), (std::vector<std::string>{"image", "min_ri_value", "max_ri_value"}));
    EXPECT_EQ(representative.minRIValue().value(), RIType(1.33));
    EXPECT_EQ(representative.maxRIValue().value(), RIType(1.42));
    EXPECT_EQ(representative.minRIValue().type(), "ri");
    EXPECT_EQ(representative.image().value().rfind("iVBORw0KGgo", 0), 0u) << "the PNG signature, in Base64";

    const test::TemporaryDir folder;
    const auto textFile = folder.writeFile("image.b64", representative.image().value());
    const auto decoded = test::runProgram({ZV_PYTHON, "-c", DECODE_SCRIPT, textFile.string()});
    ASSERT_TRUE(decoded.exited && decoded.exitCode == 0) << decoded.output;
    EXPECT_EQ(decoded.output, "PNG RGBA 3 2\n" + expectedPixels + "\n");
}

TEST(ClusterPreviewRecordsTest, NullImageGivesAnEmptyText)
{
    const RepresentativeImage representative(QImage(), RIType(1.0), RIType(2.0));
    EXPECT_EQ(representative.image().value(), "");
    EXPECT_EQ(representative.maxRIValue().value(), RIType(2.0));
}

TEST(ClusterPreviewRecordsTest, ClusterInfoTakesTheRangeOfEachPairsVolumeAnnotationsInOrder)
{
    const Pairs pairs = {{filled(4, 4, Qt::red), volume(1.30, 1.40)},
                         {filled(5, 3, Qt::green), volume(1.31, 1.45)},
                         {filled(2, 6, Qt::blue), volume(1.29, 1.50)}};
    const ClusterInfo cluster(ClusterId(6), pairs, 40);
    EXPECT_EQ(cluster.name(), "cluster");
    EXPECT_EQ(cluster.displayName(), "");
    EXPECT_EQ(keysOf(cluster), (std::vector<std::string>{"id", "representativeImages", "nbOfImages"}));
    EXPECT_EQ(cluster.id().value(), 6);
    EXPECT_EQ(cluster.id().min(), 0);
    EXPECT_EQ(cluster.nbOfImages().value(), 40);
    EXPECT_EQ(cluster.nbOfImages().min(), 0);

    const auto& list = cluster.representativeImages();
    EXPECT_EQ(list.name(), "representativeImages");
    EXPECT_EQ(list.displayName(), "");
    ASSERT_EQ(list.size(), 3u);
    const std::pair<double, double> ranges[] = {{1.30, 1.40}, {1.31, 1.45}, {1.29, 1.50}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].minRIValue().value(), RIType(ranges[i].first));
        EXPECT_EQ(list[i].maxRIValue().value(), RIType(ranges[i].second));
        const QImage back = storage::base64ToQImage(QByteArray::fromStdString(list[i].image().value()),
                                                    storage::ExportImageFormat::PNG);
        EXPECT_EQ(back.size(), pairs[i].first.size());
        EXPECT_EQ(back.pixelColor(0, 0), pairs[i].first.pixelColor(0, 0));
    }

    // The JSON keeps the mixed-case keys.
    const QJsonObject object = QJsonDocument::fromJson(propertyToByteArray(cluster)).object();
    QStringList keys;
    for (const auto& child : object.value("value").toArray())
        keys.append(child.toObject().value("name").toString());
    EXPECT_EQ(keys, (QStringList{"id", "representativeImages", "nbOfImages"}));
}

TEST(ClusterPreviewRecordsTest, EmptyVectorGivesNoRepresentativesAndKeepsTheCount)
{
    const ClusterInfo cluster(ClusterId(0), Pairs(), 17);
    EXPECT_TRUE(cluster.representativeImages().empty());
    EXPECT_EQ(cluster.representativeImages().name(), "representativeImages");
    EXPECT_EQ(cluster.nbOfImages().value(), 17);
}

TEST(ClusterPreviewRecordsTest, AnnotationsWithoutARefractiveIndexRangeAreRefused)
{
    const Pairs pairs = {{filled(2, 2, Qt::red), volume(1.3, 1.4)},
                         {filled(2, 2, Qt::red), annotations::Annotations()}};
    EXPECT_THROW(ClusterInfo(ClusterId(1), pairs, 2), ValidationError);
}

TEST(ClusterPreviewRecordsTest, RecordsReadFromAGroupKeepItsNameAndTheImageText)
{
    const ClusterInfo original(ClusterId(2), {{filled(3, 3, Qt::yellow), volume(1.3, 1.4)}}, 9);
    const auto stored = byteArrayToProperty(propertyToByteArray(original));
    const ClusterInfo read(dynamic_cast<const GroupProperty&>(*stored));
    EXPECT_EQ(read, original);

    // A group of another name, with a representative list of its own names and a text that is no
    // image: names kept, display names emptied, the text copied without decoding.
    GroupProperty::Children imageChildren = {
        std::make_shared<SimpleProperty<std::string>>("not an image", "image", "Image"),
        std::make_shared<NumericProperty<RIType>>(RIType(1.1), "min_ri_value", ""),
        std::make_shared<NumericProperty<RIType>>(RIType(1.2), "max_ri_value", "")};
    const GroupProperty representatives({std::make_shared<GroupProperty>(imageChildren, "first", "First")}, "pictures",
                                        "Pictures");
    const GroupProperty other(
        {std::make_shared<NumericProperty<int>>(5, "id", ""),
         std::make_shared<GroupProperty>(representatives.value(), "representativeImages", "Shown"),
         std::make_shared<NumericProperty<int>>(11, "nbOfImages", "")},
        "my_cluster", "My cluster");
    const ClusterInfo cluster(other);
    EXPECT_EQ(cluster.name(), "my_cluster");
    EXPECT_EQ(cluster.displayName(), "");
    EXPECT_EQ(cluster.representativeImages().displayName(), "Shown");
    ASSERT_EQ(cluster.representativeImages().size(), 1u);
    const RepresentativeImage& first = cluster.representativeImages()[0];
    EXPECT_EQ(first.name(), "first");
    EXPECT_EQ(first.displayName(), "");
    EXPECT_EQ(first.image().value(), "not an image");
    EXPECT_EQ(cluster.nbOfImages().value(), 11);
}

TEST(ClusterPreviewRecordsTest, ReadingAGroupFailsAtTheFirstOffendingChild)
{
    const auto number = [](const std::string& key) { return std::make_shared<NumericProperty<int>>(1, key, ""); };
    const auto image = std::make_shared<RepresentativeImage>(filled(1, 1, Qt::red), RIType(1.0), RIType(2.0));

    test::expectThrowWithMessage<ValidationError>(
        [&] {
            ClusterInfo(GroupProperty({number("id"), number("nbOfImages")}, "c", ""));
        },
        "representativeImages not found in property c");
    test::expectThrowWithMessage<ValidationError>(
        [&] {
            ClusterInfo(
                GroupProperty({number("id"), GroupProperty({image, number("x")}, "representativeImages", "").clone(),
                               number("nbOfImages")},
                              "c", ""));
        },
        "Couldn't convert representativeImages");
    EXPECT_THROW(
        ClusterInfo(GroupProperty({number("id"), number("representativeImages"), number("nbOfImages")}, "c", "")),
        ValidationError);
    test::expectThrowWithMessage<ValidationError>(
        [&] {
            RepresentativeImage(GroupProperty({image->value()[0], image->value()[1]}, "r", ""));
        },
        "max_ri_value not found in property r");
}

TEST(ClusterPreviewRecordsTest, AssignmentKeepsTheTargetsName)
{
    ClusterInfo target(GroupProperty(ClusterInfo(ClusterId(1), Pairs(), 1).value(), "mine", ""));
    const ClusterInfo source(ClusterId(4), {{filled(2, 2, Qt::red), volume(1.3, 1.4)}}, 8);
    target = source;
    EXPECT_EQ(target.name(), "mine");
    EXPECT_EQ(target.id().value(), 4);
    EXPECT_EQ(target.representativeImages().size(), 1u);
    EXPECT_NE(&target.representativeImages(), &source.representativeImages());
}

} // namespace
} // namespace zv::kelvo_analytics
