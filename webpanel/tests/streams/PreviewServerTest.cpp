// The page's "previews" object on real files: an .xvol written by the storage library and opened
// by an opened-files coordinator, a .seg written through the record database's transactions and
// opened by a record store (one set for the whole program). Images arrive on a page socket of the
// test's own and are read back by OpenCV.

#include "streams/PreviewServerPimpl.h"
#include "streams/StreamClient.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>

#include <data_ops/testing/SegBuilder.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/fluo/FluoChannel.h>
#include <properties/GroupProperty.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zv::webpanel::streams::PreviewServer;
using zv::webpanel::test::serveUntil;
using zv::webpanel::test::StreamClient;
using Seconds = std::chrono::duration<double>;
using Preview = PreviewServer::Pimpl;

const zv::Location B3 = zv::test::locationAt(1, 2, 0);
const zv::Location C4 = zv::data_ops::testing::locationAt(2, 3, 0);
const zv::storage::ResultId RESULT{1};
const zv::storage::PopulationId CELLS{1};
// Labels 1 and 2 in the population's colours, the background 0 around them.
const std::vector<std::string> CELL_COLORS{"FF0000", "00FF00"};
constexpr int ROWS = 10;
constexpr int COLUMNS = 10;

QJsonObject json(const zv::Location& location)
{
    return zv::webpanel::propertyToQJson(location);
}

/// The files every test reads, written once.
struct Files
{
    Files()
    {
        writeXvol();
        writeSeg();
        EXPECT_TRUE(coordinator.load(xvolPath));
    }

    ~Files()
    {
        coordinator.close(false);
        records.closeCurrentSegmentation();
    }

    void writeXvol()
    {
        const zv::storage::VolMetaDataList vols(
            {zv::storage::VolMetaData(B3, -1, "previews_vol_files/wellB3_loc01.vol", 0)}, "");
        zv::storage::AsyncXvolArchive archive(xvolPath.string(),
                                              zv::test::assayIndex(zv::test::threeLocations(), vols));
        const auto frame = [](int cycle) { return zv::FrameIdentifier(zv::CycleId(cycle), B3, -1); };
        // Cycle 0 is 1024 pixels wide, cycle 1 300.
        EXPECT_TRUE(
            archive.storeMaxProjAndPreview(frame(0), zv::test::projection(B3, -1, 0, Seconds(0), 8, 1024), false)
                .result());
        EXPECT_TRUE(archive.storeMaxProjAndPreview(frame(1), zv::test::projection(B3, -1, 1, Seconds(2), 6, 300), false)
                        .result());
        EXPECT_TRUE(
            archive
                .storeFluoPreview(frame(0), zv::FluoChannel::GFP, zv::test::fluoImage(Seconds(0), zv::FluoChannel::GFP))
                .result());
        EXPECT_TRUE(archive.save(false).result());
    }

    void writeSeg()
    {
        zv::storage::SegmentationStorage& storage = records.openSegmentation(segPath);
        zv::data_ops::testing::SegBuilder builder(storage);
        builder.addResult("cells");
        builder.addPopulation(RESULT, CELLS, "cells", CELL_COLORS);
        // A 7 x 7 object of label 1 with an inside more than two pixels from its edge, and a
        // small object of label 2 in the corner.
        std::vector<unsigned short> labels(ROWS * COLUMNS, 0);
        for (int row = 1; row < 8; ++row)
            for (int column = 1; column < 8; ++column)
                labels[row * COLUMNS + column] = 1;
        labels[9 * COLUMNS + 9] = 2;
        zv::storage::MaskImage mask({ROWS, COLUMNS});
        std::copy(labels.begin(), labels.end(), mask.data());
        builder.addMask(RESULT, CELLS, C4, zv::CycleId(0), mask);
        builder.transaction().addFluo(
            zv::data_ops::testing::fluoImage(ROWS, COLUMNS, C4, 0, zv::FluoChannel::GFP, 100));
        builder.commit();
    }

    zv::test::TemporaryDir folder;
    boost::filesystem::path xvolPath = boost::filesystem::path(folder.path().string()) / "previews.xvol";
    boost::filesystem::path segPath = boost::filesystem::path(folder.path().string()) / "previews.seg";
    zv::storage::OpenedFilesCoordinator coordinator;
    zv::storage::RecordStore records{zv::storage::StorageType::Sqlite3};
};

/// What one request brought: its metadata and its message, or its end without an image.
struct Outcome
{
    bool noImage = false;
    QJsonObject metadata;
    bool gotMetadata = false;
    QByteArray message;
};

class PreviewServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { files = new Files(); }
    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
    }

    void SetUp() override
    {
        helper = zv::webpanel::WebChannelHelper::create(0);
        server = std::make_unique<Preview>(*helper, files->coordinator, files->records);
        noImage = std::make_unique<QSignalSpy>(server.get(), &Preview::noImageForRequest);
        metadata = std::make_unique<QSignalSpy>(server.get(), &Preview::imageMetaData);
    }

    void TearDown() override
    {
        page.reset();
        server.reset();
    }

    /// Starts the stream and connects the page to it.
    void connectPage()
    {
        const int port = server->startStreaming();
        ASSERT_GT(port, 0);
        page = std::make_unique<StreamClient>(port, helper->accessToken());
        ASSERT_TRUE(page->waitConnected());
        ASSERT_TRUE(serveUntil([&] { return server->isConnected(); }));
    }

    /// Waits for the end of the request: no image, or its metadata and (with a page) its message.
    Outcome await(const QString& uuid)
    {
        Outcome outcome;
        const auto ended = [&] {
            for (const auto& signal : *noImage)
                if (signal.at(0).toString() == uuid)
                    outcome.noImage = true;
            for (const auto& signal : *metadata) {
                if (signal.at(0).toString() == uuid) {
                    outcome.gotMetadata = true;
                    outcome.metadata = signal.at(1).toJsonObject();
                }
            }
            if (page) {
                for (const QByteArray& message : page->messages)
                    if (message.endsWith(uuid.toUtf8()))
                        outcome.message = message;
            }
            return outcome.noImage || (outcome.gotMetadata && (!page || !outcome.message.isEmpty()));
        };
        EXPECT_TRUE(serveUntil(ended)) << uuid.toStdString();
        return outcome;
    }

    /// The picture of a message, without its identifier.
    static cv::Mat picture(const QByteArray& message)
    {
        const std::vector<uchar> bytes(message.begin(), message.end() - 38);
        return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    }

    /// Blue, green, red and alpha (255 for an image without alpha) of a decoded picture's pixel.
    static cv::Vec4i bgra(const cv::Mat& image, int row, int column)
    {
        if (image.channels() == 4)
            return cv::Vec4i(image.at<cv::Vec4b>(row, column));
        if (image.channels() == 3) {
            const cv::Vec3b pixel = image.at<cv::Vec3b>(row, column);
            return {pixel[0], pixel[1], pixel[2], 255};
        }
        const int grey = image.at<uchar>(row, column);
        return {grey, grey, grey, 255};
    }

    static Files* files;
    std::unique_ptr<zv::webpanel::WebChannelHelper> helper;
    std::unique_ptr<Preview> server;
    std::unique_ptr<QSignalSpy> noImage;
    std::unique_ptr<QSignalSpy> metadata;
    std::unique_ptr<StreamClient> page;
};

Files* PreviewServerTest::files = nullptr;

TEST_F(PreviewServerTest, ARefractiveIndexPreviewIsTaggedWithItsIdentifierAndNoWiderThanAsked)
{
    ASSERT_TRUE(HasFailure() || files->coordinator.mode() == zv::storage::OpenedFilesCoordinator::Mode::XVOL_READING);
    connectPage();
    struct Case
    {
        int cycle;
        int sizeX;
        int width;
        int height;
    };
    const QRegularExpression braced(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    for (const Case& c : {Case{0, 512, 512, 4}, Case{1, 512, 300, 6}, Case{0, 2048, 1024, 8}}) {
        SCOPED_TRACE(c.cycle);
        SCOPED_TRACE(c.sizeX);
        const QString uuid = server->requestRiImage(c.cycle, json(B3), -1, c.sizeX);
        ASSERT_EQ(uuid.size(), 38);
        EXPECT_TRUE(braced.match(uuid).hasMatch()) << uuid.toStdString();
        const Outcome outcome = await(uuid);
        ASSERT_FALSE(outcome.noImage);
        ASSERT_TRUE(outcome.gotMetadata);
        ASSERT_GT(outcome.message.size(), 38);
        EXPECT_EQ(outcome.message.right(38), uuid.toUtf8());
        const cv::Mat image = picture(outcome.message);
        EXPECT_EQ(image.cols, c.width);
        EXPECT_EQ(image.rows, c.height);
        // The frame's annotations in the property-record form.
        const auto group =
            std::dynamic_pointer_cast<zv::GroupProperty>(zv::webpanel::propertyFromQJson(outcome.metadata));
        ASSERT_TRUE(group);
        EXPECT_EQ(zv::annotations::Annotations(*group).cycleNumber().value(), c.cycle);
    }
}

TEST_F(PreviewServerTest, AFluorescencePreviewComesFromTheArchive)
{
    connectPage();
    const QString uuid = server->requestFluoImage(0, json(B3), -1, QStringLiteral("GFP"), 512);
    ASSERT_FALSE(uuid.isEmpty());
    const Outcome outcome = await(uuid);
    ASSERT_FALSE(outcome.noImage);
    EXPECT_EQ(picture(outcome.message).cols, 5);
}

TEST_F(PreviewServerTest, ImagesOfTheSegmentationFile)
{
    connectPage();
    struct Case
    {
        const char* type;
        // (blue, green, red, alpha) at label 1's corner (1, 1), the background (0, 0) and label 1's
        // inside (4, 4); the colour of a transparent pixel is not compared.
        cv::Vec4i edge;
        cv::Vec4i background;
        cv::Vec4i inside;
    };
    // The mask palette's colours are 70 % opaque (alpha B3), and so is the background of "Mask".
    for (const Case& c : {Case{"Mask", {0, 0, 255, 0xB3}, {0, 0, 0, 0xB3}, {0, 0, 255, 0xB3}},
                          Case{"BIO_POP_MASK", {0, 0, 255, 0xB3}, {0, 0, 0, 0}, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.type);
        const QString uuid = server->requestImageFromSeg(1, 0, json(C4), 512, QString::fromLatin1(c.type), 1);
        const Outcome outcome = await(uuid);
        ASSERT_FALSE(outcome.noImage);
        EXPECT_TRUE(outcome.gotMetadata);
        const cv::Mat image = picture(outcome.message);
        ASSERT_EQ(image.cols, COLUMNS);
        ASSERT_EQ(image.rows, ROWS);
        EXPECT_EQ(bgra(image, 1, 1), c.edge);
        EXPECT_EQ(bgra(image, 9, 9)[1], 255) << "label 2 in the second colour";
        const cv::Vec4i background = bgra(image, 0, 0);
        EXPECT_EQ(background[3], c.background[3]);
        if (c.background[3] != 0) {
            EXPECT_EQ(background, c.background);
        }
        const cv::Vec4i inside = bgra(image, 4, 4);
        EXPECT_EQ(inside[3], c.inside[3]);
        if (c.inside[3] != 0) {
            EXPECT_EQ(inside, c.inside);
        }
    }
    for (const char* type : {"RI", "FITC"}) {
        SCOPED_TRACE(type);
        const QString uuid = server->requestImageFromSeg(1, 0, json(C4), 512, QString::fromLatin1(type));
        const Outcome outcome = await(uuid);
        ASSERT_FALSE(outcome.noImage);
        EXPECT_FALSE(outcome.metadata.isEmpty()) << "the stored annotations";
        EXPECT_EQ(picture(outcome.message).cols, COLUMNS);
    }
}

TEST_F(PreviewServerTest, AnUnknownTypeGivesAnIdentifierThenNoImage)
{
    zv::test::LogCapture log;
    connectPage();
    const QString uuid = server->requestImageFromSeg(1, 0, json(C4), 512, QStringLiteral("Outline"), 1);
    ASSERT_EQ(uuid.size(), 38);
    const Outcome outcome = await(uuid);
    EXPECT_TRUE(outcome.noImage);
    EXPECT_FALSE(outcome.gotMetadata);
    EXPECT_TRUE(log.contains("Type not handled", spdlog::level::err));
    EXPECT_TRUE(page->messages.empty());
}

TEST_F(PreviewServerTest, AFailedReadGivesNoImage)
{
    connectPage();
    for (const QString& uuid :
         {server->requestRiImage(7, json(B3), -1, 512), server->requestImageFromSeg(1, 5, json(C4), 512, "RI")}) {
        ASSERT_EQ(uuid.size(), 38);
        EXPECT_TRUE(await(uuid).noImage);
    }
    EXPECT_TRUE(page->messages.empty());
}

TEST_F(PreviewServerTest, ACancelledRequestEndsWithNoImage)
{
    connectPage();
    QString uuid;
    {
        // The read waits while the test holds a write transaction: the request is under way when
        // it is cancelled.
        zv::data_ops::testing::SegBuilder holding(files->records.getCurrentSegmentation());
        uuid = server->requestImageFromSeg(1, 0, json(C4), 512, QStringLiteral("RI"));
        ASSERT_EQ(uuid.size(), 38);
        server->cancelRequest(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
        server->cancelRequest(uuid);
    }
    const Outcome outcome = await(uuid);
    EXPECT_TRUE(outcome.noImage);
    EXPECT_FALSE(outcome.gotMetadata);
    EXPECT_EQ(noImage->count(), 1);

    // The next request is served.
    const QString next = server->requestImageFromSeg(1, 0, json(C4), 512, QStringLiteral("RI"));
    EXPECT_FALSE(await(next).message.isEmpty());
    EXPECT_EQ(page->messages.size(), 1u);
}

TEST_F(PreviewServerTest, WithoutAnOpenFileNothingIsRequested)
{
    zv::test::LogCapture log;
    zv::storage::OpenedFilesCoordinator nothingOpen;
    zv::storage::RecordStore noSegmentation(zv::storage::StorageType::Sqlite3);
    Preview idle(*helper, nothingOpen, noSegmentation);
    QSignalSpy idleNoImage(&idle, &Preview::noImageForRequest);
    QSignalSpy idleMetadata(&idle, &Preview::imageMetaData);
    EXPECT_EQ(idle.requestRiImage(0, json(B3), -1, 512), QString());
    EXPECT_EQ(idle.requestFluoImage(0, json(B3), -1, QStringLiteral("GFP"), 512), QString());
    EXPECT_FALSE(log.contains("No segmentation open"));
    EXPECT_EQ(idle.requestImageFromSeg(1, 0, json(C4), 512, QStringLiteral("RI")), QString());
    EXPECT_TRUE(log.contains("No segmentation open while requesting images from seg.", spdlog::level::warn));
    QCoreApplication::processEvents();
    EXPECT_EQ(idleNoImage.count(), 0);
    EXPECT_EQ(idleMetadata.count(), 0);
}

TEST_F(PreviewServerTest, ARequestThatCannotBeReadIsRefusedWithoutAnIdentifier)
{
    QJsonObject notAGroup;
    notAGroup.insert(QStringLiteral("type"), QStringLiteral("Int"));
    EXPECT_EQ(server->requestRiImage(0, notAGroup, -1, 512), QString());
    EXPECT_EQ(server->requestRiImage(0, QJsonObject(), -1, 512), QString());
    EXPECT_EQ(server->requestFluoImage(0, json(B3), -1, QStringLiteral("Cy9"), 512), QString());
    EXPECT_EQ(server->requestImageFromSeg(1, 0, QJsonObject(), 512, QStringLiteral("RI")), QString());
}

TEST_F(PreviewServerTest, WithoutAPageTheMetadataStillArrives)
{
    const QString uuid = server->requestRiImage(1, json(B3), -1, 512);
    const Outcome outcome = await(uuid);
    EXPECT_TRUE(outcome.gotMetadata);
    EXPECT_FALSE(outcome.noImage);
}

TEST_F(PreviewServerTest, ANullImageSendsNothing)
{
    connectPage();
    EXPECT_TRUE(server->encodeImage(QImage()).isNull());
    server->doUpload(QImage());
    const QString uuid = server->requestRiImage(1, json(B3), -1, 512);
    ASSERT_FALSE(await(uuid).message.isEmpty());
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_TRUE(page->messages[0].endsWith(uuid.toUtf8()));
}

} // namespace
