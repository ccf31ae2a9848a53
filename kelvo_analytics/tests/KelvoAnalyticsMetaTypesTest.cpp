#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QMetaType>
#include <QSequentialIterable>
#include <QTest>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>
#include <testsupport/WaitUntil.h>

namespace zv::kelvo_analytics {
namespace {

constexpr int WAIT_MS = 30000;

using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
using NextProtocol = std::optional<protocols::InstallInfo>;

static_assert(sizeof(ClusterId) == 8
              && std::is_trivially_copyable_v<ClusterId> && std::is_trivially_destructible_v<ClusterId>);
static_assert(
    sizeof(ClusterParameterIndex) == 8
    && std::is_trivially_copyable_v<ClusterParameterIndex> && std::is_trivially_destructible_v<ClusterParameterIndex>);

struct NameRow
{
    const char* name;
    QMetaType type;
};

// In the registration's order.
std::vector<NameRow> registeredNames()
{
    return {{"QVector<QImage>", QMetaType::fromType<QList<QImage>>()},
            {"IKelvoAnalytics::ClusterId", QMetaType::fromType<ClusterId>()},
            {"QVector<IKelvoAnalytics::ClusterId>", QMetaType::fromType<QList<ClusterId>>()},
            {"IKelvoAnalytics::ClusterParameterIndex", QMetaType::fromType<ClusterParameterIndex>()},
            {"std::optional<kelvo_analytics::protocols::InstallInfo>", QMetaType::fromType<NextProtocol>()}};
}

TEST(KelvoAnalyticsMetaTypesTest, ValueTypesStartAtZeroAndOrderAsUnsignedNumbers)
{
    EXPECT_EQ(ClusterId().value(), 0u);
    EXPECT_EQ(ClusterParameterIndex().value(), 0u);
    EXPECT_TRUE(ClusterId(3) == ClusterId(3));
    EXPECT_FALSE(ClusterId(3) == ClusterId(4));
    EXPECT_TRUE(ClusterId(3) < ClusterId(4));
    EXPECT_TRUE(ClusterId(1) < ClusterId(0x8000000000000000u)) << "unsigned, not signed, order";
    EXPECT_TRUE(ClusterParameterIndex(0) < ClusterParameterIndex(0xFFFFFFFFFFFFFFFFu));
    EXPECT_TRUE((QList<ClusterId>{ClusterId(1)} < QList<ClusterId>{ClusterId(2)}));
    EXPECT_TRUE((QList<ClusterId>{ClusterId(1)} == QList<ClusterId>{ClusterId(1)}));
}

TEST(KelvoAnalyticsMetaTypesTest, VariantsCompareTheValuesTheyHold)
{
    registerKelvoAnalyticsMetaTypes();
    const QVariant one = QVariant::fromValue(ClusterId(1));
    EXPECT_EQ(one, QVariant::fromValue(ClusterId(1)));
    EXPECT_NE(one, QVariant::fromValue(ClusterId(2)));
    EXPECT_EQ(QVariant::compare(one, QVariant::fromValue(ClusterId(2))), QPartialOrdering::Less);
    EXPECT_EQ(
        QVariant::compare(QVariant::fromValue(ClusterParameterIndex(9)), QVariant::fromValue(ClusterParameterIndex(3))),
        QPartialOrdering::Greater);
    const QVariant list = QVariant::fromValue(QList<ClusterId>{ClusterId(1), ClusterId(2)});
    EXPECT_EQ(list, QVariant::fromValue(QList<ClusterId>{ClusterId(1), ClusterId(2)}));
    EXPECT_EQ(QVariant::compare(list, QVariant::fromValue(QList<ClusterId>{ClusterId(1), ClusterId(3)})),
              QPartialOrdering::Less);
    const QImage image(2, 1, QImage::Format_RGB32);
    EXPECT_EQ(QVariant::fromValue(QList<QImage>{image}), QVariant::fromValue(QList<QImage>{image}));
    const NextProtocol none;
    EXPECT_EQ(QVariant::fromValue(none), QVariant::fromValue(NextProtocol()));
}

TEST(KelvoAnalyticsMetaTypesTest, EveryNameResolvesToItsTypeAndASecondCallKeepsTheIds)
{
    registerKelvoAnalyticsMetaTypes();
    std::vector<int> ids;
    for (const NameRow& row : registeredNames()) {
        SCOPED_TRACE(row.name);
        const QMetaType found = QMetaType::fromName(row.name);
        ASSERT_TRUE(found.isValid());
        EXPECT_EQ(found.id(), row.type.id());
        ids.push_back(found.id());
    }
    // Qt 6 writes the list of images as QList; the name the signals were once declared with
    // resolves to the same type.
    EXPECT_EQ(QMetaType::fromName("QVector<QImage>").id(), QMetaType::fromName("QList<QImage>").id());

    registerKelvoAnalyticsMetaTypes();
    std::vector<int> again;
    for (const NameRow& row : registeredNames())
        again.push_back(QMetaType::fromName(row.name).id());
    EXPECT_EQ(again, ids);
}

TEST(KelvoAnalyticsMetaTypesTest, FullyQualifiedNamesResolve)
{
    registerKelvoAnalyticsMetaTypes();
    EXPECT_EQ(QMetaType::fromName("zv::kelvo_analytics::IKelvoAnalytics::ClusterId").id(),
              QMetaType::fromType<ClusterId>().id());
    EXPECT_EQ(QMetaType::fromName("zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex").id(),
              QMetaType::fromType<ClusterParameterIndex>().id());
    EXPECT_EQ(QMetaType::fromName("QList<zv::kelvo_analytics::IKelvoAnalytics::ClusterId>").id(),
              QMetaType::fromType<QList<ClusterId>>().id());
    EXPECT_STREQ(QMetaType::fromType<ClusterId>().name(), "zv::kelvo_analytics::IKelvoAnalytics::ClusterId");
}

TEST(KelvoAnalyticsMetaTypesTest, VariantOfAClusterIdListIteratesAsASequence)
{
    registerKelvoAnalyticsMetaTypes();
    QVariant variant = QVariant::fromValue(QList<ClusterId>{ClusterId(4), ClusterId(9), ClusterId(2)});
    ASSERT_TRUE(variant.canConvert<QSequentialIterable>());
    const QSequentialIterable iterable = variant.value<QSequentialIterable>();
    std::vector<std::uint64_t> values;
    for (const QVariant& element : iterable)
        values.push_back(element.value<ClusterId>().value());
    EXPECT_EQ(values, (std::vector<std::uint64_t>{4, 9, 2}));

    // The mutable view writes into the variant's own list.
    ASSERT_TRUE(variant.canView<QSequentialIterable>());
    QSequentialIterable view = variant.view<QSequentialIterable>();
    view.addValue(QVariant::fromValue(ClusterId(7)));
    EXPECT_EQ(variant.value<QList<ClusterId>>().size(), 4);

    const QVariant images = QVariant::fromValue(QList<QImage>{QImage(2, 2, QImage::Format_RGB32)});
    ASSERT_TRUE(images.canConvert<QSequentialIterable>());
    EXPECT_EQ(images.value<QSequentialIterable>().size(), 1);
}

/// Lives in the worker thread; changes what it receives, as a careless receiver might.
class ChangingReceiver : public QObject
{
public:
    std::mutex mutex;
    bool gotImages = false;
    bool gotMetrics = false;
    QThread* thread = nullptr;

    void takeImages(bool, const QString&, ClusterId, ClusterParameterIndex, QList<QImage> overlays)
    {
        overlays[0].fill(Qt::red);
        overlays.append(QImage(1, 1, QImage::Format_RGB32));
        const std::lock_guard lock(mutex);
        thread = QThread::currentThread();
        gotImages = true;
    }

    void takeMetrics(bool, const QString&, QJsonArray metrics)
    {
        metrics[0] = QStringLiteral("changed");
        metrics.append(3);
        const std::lock_guard lock(mutex);
        gotMetrics = true;
    }

    bool done()
    {
        const std::lock_guard lock(mutex);
        return gotImages && gotMetrics;
    }
};

TEST(KelvoAnalyticsMetaTypesTest, QueuedImagesAndJsonArriveAsIndependentCopies)
{
    registerKelvoAnalyticsMetaTypes();
    KelvoAnalyticsEvents events;
    QThread worker;
    auto receiver = std::make_unique<ChangingReceiver>();
    receiver->moveToThread(&worker);
    QObject::connect(&events, &KelvoAnalyticsEvents::previewComputed, receiver.get(), &ChangingReceiver::takeImages);
    QObject::connect(&events, &KelvoAnalyticsEvents::metricsComputed, receiver.get(), &ChangingReceiver::takeMetrics);
    worker.start();

    QImage overlay(3, 2, QImage::Format_RGB32);
    overlay.fill(Qt::blue);
    const QList<QImage> overlays{overlay};
    const QJsonArray metrics{QStringLiteral("area"), 1.5};
    emit events.previewComputed(true, QString(), ClusterId(1), ClusterParameterIndex(2), overlays);
    emit events.metricsComputed(true, QString(), metrics);

    const bool arrived = zv::test::waitUntil([&] { return receiver->done(); }, std::chrono::milliseconds(WAIT_MS));
    worker.quit();
    ASSERT_TRUE(worker.wait(QDeadlineTimer(WAIT_MS)));
    ASSERT_TRUE(arrived);
    EXPECT_EQ(receiver->thread, &worker);
    ASSERT_EQ(overlays.size(), 1);
    EXPECT_EQ(overlays[0].pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(overlay.pixelColor(2, 1), QColor(Qt::blue));
    EXPECT_EQ(metrics, (QJsonArray{QStringLiteral("area"), 1.5}));
    receiver.reset();
}

} // namespace
} // namespace zv::kelvo_analytics
