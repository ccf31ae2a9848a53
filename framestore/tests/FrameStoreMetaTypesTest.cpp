/*
 * Checks that frame types work with Qt's meta-type system: registered names lead to the right
 * type, a frame passes through a queued signal, and variants compare and iterate by content. Each
 * test calls registerFrameStoreMetaTypes itself, so none depends on another having run first. The
 * frames come from two small builders, and FrameSender supplies the signal that a worker thread
 * emits.
 */
#include "AnnotationTestRecords.h"

#include <framestore/FrameStoreMetaTypes.h>

#include <gtest/gtest.h>

#include <QAssociativeIterable>
#include <QEventLoop>
#include <QTimer>
#include <QObject>
#include <QSequentialIterable>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <optional>
#include <thread>
#include <memory>
#include <numeric>

using namespace zv;
using namespace zv::framedata;

namespace {

// The 2 x 3 pixels count up from first, so makeImage(10) holds 10 to 15 and images with different
// starts differ in content.
WhiteLight makeImage(unsigned char first)
{
    auto buffer = std::make_unique<unsigned char[]>(6);
    std::iota(buffer.get(), buffer.get() + 6, first);
    return WhiteLight({2, 3}, std::move(buffer), test::sampleBase());
}

FluoImage makeFluoImage(unsigned char value)
{
    auto buffer = std::make_unique<unsigned char[]>(4);
    std::fill(buffer.get(), buffer.get() + 4, value);
    return FluoImage({2, 2}, std::move(buffer), FluoAnnotations(test::sampleFluoParameters(), test::sampleBase()));
}

// Q_OBJECT in a source file needs the generated .moc included after the class, as the end of this
// file does.
class FrameSender : public QObject
{
    Q_OBJECT
signals:
    void sent(zv::framedata::WhiteLight frame);
};

} // namespace

TEST(FrameStoreMetaTypesTest, ThreeNamesGiveOneType)
{
    registerFrameStoreMetaTypes();
    registerFrameStoreMetaTypes(); // a second call changes nothing
    const std::vector<std::pair<const char*, int>> kinds{
        {"RIVol", qMetaTypeId<RIVol>()},
        {"ImagRIVol", qMetaTypeId<ImagRIVol>()},
        {"WhiteLight", qMetaTypeId<WhiteLight>()},
        {"FluoImage", qMetaTypeId<FluoImage>()},
        {"HardwareAutofocus", qMetaTypeId<HardwareAutofocus>()},
        {"FluoImagesMap", qMetaTypeId<FluoImagesMap>()},
    };
    for (const auto& [alias, id] : kinds) {
        SCOPED_TRACE(alias);
        // Lookup by text finds only registered spellings, so each prefix has to be registered and
        // lead to the same id.
        for (const QByteArray prefix : {"", "framedata::", "zv::framedata::"})
            EXPECT_EQ(QMetaType::fromName(prefix + alias).id(), id);
    }
    using Expected = FrameData3D<float, FrameDataType::RIVolume, annotations::RIVol>;
    EXPECT_EQ(QMetaType::fromName("RIVol"), QMetaType::fromType<Expected>());
    // The two volumes share a record class and element type, yet must stay distinct types to Qt.
    EXPECT_NE(QMetaType::fromName("RIVol"), QMetaType::fromName("ImagRIVol"));
    EXPECT_EQ(QMetaType::fromName("std::list<framedata::RytovField>"), QMetaType::fromType<std::list<RytovField>>());
}

TEST(FrameStoreMetaTypesTest, FrameCrossesQueuedConnectionSharingElements)
{
    registerFrameStoreMetaTypes();
    const WhiteLight frame = makeImage(10);

    // Emitted from a worker thread to a receiver of this thread: the frame is copied into the
    // queued event there and delivered here.
    FrameSender sender;
    // As the context object of the connection, the receiver decides where the lambda runs: in its
    // own thread, the one running the test.
    QObject receiver;
    QEventLoop loop;
    // Stays empty if the timeout ends the loop first, which the ASSERT below then reports.
    std::optional<WhiteLight> received;
    QThread* deliveredIn = nullptr;
    QObject::connect(
        &sender, &FrameSender::sent, &receiver,
        [&](zv::framedata::WhiteLight arrived) {
            received = arrived;
            deliveredIn = QThread::currentThread();
            loop.quit();
        },
        Qt::QueuedConnection);
    // An event posted before loop.exec() starts waits in the queue, so an early emit is not lost.
    std::thread worker([&sender, copy = frame] { emit sender.sent(copy); });
    // Without this limit a missing delivery would leave the loop running forever.
    QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
    loop.exec();
    // Joined before the first ASSERT, because returning with a joinable std::thread ends the
    // program.
    worker.join();

    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(deliveredIn, QThread::currentThread());
    // Equal pointers show that the elements are shared, while the annotations checked last are a
    // separate object in each copy.
    EXPECT_EQ(received->data(), frame.data());
    EXPECT_EQ(*received, frame);
    EXPECT_NE(&received->annotations(), &frame.annotations());
}

TEST(FrameStoreMetaTypesTest, VariantOfFrameComparesByContent)
{
    registerFrameStoreMetaTypes();
    const WhiteLight frame = makeImage(1);
    const QVariant a = QVariant::fromValue(frame);
    EXPECT_EQ(a.value<WhiteLight>().data(), frame.data());
    // The two images own separate buffers, so equality here cannot come from comparing pointers.
    EXPECT_TRUE(a == QVariant::fromValue(makeImage(1)));
    EXPECT_FALSE(a == QVariant::fromValue(makeImage(2)));
}

TEST(FrameStoreMetaTypesTest, FluoImagesMapIteratesAsAssociative)
{
    registerFrameStoreMetaTypes();
    FluoImagesMap images;
    images.insert(FluoChannel::GFP, makeFluoImage(7));
    images.insert(FluoChannel::DAPI, makeFluoImage(3));
    const QVariant variant = QVariant::fromValue(images);
    ASSERT_TRUE(variant.canConvert<QAssociativeIterable>());
    const auto iterable = variant.value<QAssociativeIterable>();
    EXPECT_EQ(iterable.size(), 2);
    std::vector<std::pair<FluoChannel, unsigned char>> seen;
    for (auto it = iterable.begin(); it != iterable.end(); ++it)
        seen.emplace_back(it.key().value<FluoChannel>(), it.value().value<FluoImage>().data()[0]);
    // GFP was inserted first, but iteration follows key order, so DAPI comes out first.
    EXPECT_EQ(seen,
              (std::vector<std::pair<FluoChannel, unsigned char>>{{FluoChannel::DAPI, 3}, {FluoChannel::GFP, 7}}));

    std::list<RytovField> fields(2);
    const QVariant list = QVariant::fromValue(fields);
    ASSERT_TRUE(list.canConvert<QSequentialIterable>());
    EXPECT_EQ(list.value<QSequentialIterable>().size(), 2);
}

#include "FrameStoreMetaTypesTest.moc"
