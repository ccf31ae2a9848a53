#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>

#include <foundation/DateTime.h>

#include <QMetaMethod>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

template <class... Args>
using Signal = void (KelvoAnalyticsEvents::*)(Args...);
template <class... Args>
using ConstSignal = void (KelvoAnalyticsEvents::*)(Args...) const;

// The signatures the web interface and the Python module connect to: every parameter by value but
// the three const references, every signal const but cancel and applicationModuleLoaded.
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::cancel), Signal<>>);
static_assert(
    std::is_same_v<decltype(&KelvoAnalyticsEvents::segmentationPreparationFinished), ConstSignal<bool, QString>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::applicationModuleLoaded), Signal<bool, QString, int>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::clustersCreated),
                             ConstSignal<bool, QString, QList<ClusterId>, QJsonObject>>);
static_assert(
    std::is_same_v<decltype(&KelvoAnalyticsEvents::protocolSelected), ConstSignal<bool, QString, QJsonObject>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::previewComputed),
                             ConstSignal<bool, QString, ClusterId, ClusterParameterIndex, QList<QImage>>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::initialPreviewsFinished), ConstSignal<bool, QString>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::refinePreviewFinished), ConstSignal<bool, QString>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::segmentationFinished),
                             ConstSignal<bool, const QString&, int, const NextProtocol&>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::resultsStored), ConstSignal<bool, QString, int>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::resultDeleted), ConstSignal<bool, QString>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::metricsListed), ConstSignal<bool, QString, QJsonArray>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::metricsComputed), ConstSignal<bool, QString, QJsonArray>>);
static_assert(
    std::is_same_v<decltype(&KelvoAnalyticsEvents::metricsPerWellComputed), ConstSignal<bool, QString, QJsonArray>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::filteredMetricsPerWellComputed),
                             ConstSignal<bool, QString, QJsonArray>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::plateViewComputed),
                             ConstSignal<bool, QString, int, int, const QString&>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::fluoPreviewImagesComputed),
                             ConstSignal<bool, QString, QJsonArray, int>>);
static_assert(std::is_same_v<decltype(&KelvoAnalyticsEvents::segmentationProgress), ConstSignal<int, double>>);

struct SignalRow
{
    const char* name;
    std::vector<const char*> parameterTypes;
};

// In declaration order: the row's position is the signal's method index within the class.
const std::vector<SignalRow> SIGNAL_TABLE = {
    {"cancel", {}},
    {"segmentationPreparationFinished", {"bool", "QString"}},
    {"applicationModuleLoaded", {"bool", "QString", "int"}},
    {"clustersCreated", {"bool", "QString", "QList<IKelvoAnalytics::ClusterId>", "QJsonObject"}},
    {"protocolSelected", {"bool", "QString", "QJsonObject"}},
    {"previewComputed",
     {"bool", "QString", "IKelvoAnalytics::ClusterId", "IKelvoAnalytics::ClusterParameterIndex", "QList<QImage>"}},
    {"initialPreviewsFinished", {"bool", "QString"}},
    {"refinePreviewFinished", {"bool", "QString"}},
    {"segmentationFinished", {"bool", "QString", "int", "std::optional<protocols::InstallInfo>"}},
    {"resultsStored", {"bool", "QString", "int"}},
    {"resultDeleted", {"bool", "QString"}},
    {"metricsListed", {"bool", "QString", "QJsonArray"}},
    {"metricsComputed", {"bool", "QString", "QJsonArray"}},
    {"metricsPerWellComputed", {"bool", "QString", "QJsonArray"}},
    {"filteredMetricsPerWellComputed", {"bool", "QString", "QJsonArray"}},
    {"plateViewComputed", {"bool", "QString", "int", "int", "QString"}},
    {"fluoPreviewImagesComputed", {"bool", "QString", "QJsonArray", "int"}},
    {"segmentationProgress", {"int", "double"}},
};

protocols::InstallInfo nextProtocol()
{
    return protocols::InstallInfo("Next", "1b4e28ba-2fa1-11d2-883f-0016d3cca427", ProtocolType::MIP,
                                  dateTimeFromIsoString("2022-01-02T03:04:05"), "/data/next.ka",
                                  protocols::ProtocolVersion(2, 1), 7, dateTimeFromIsoString("2021-05-06T07:08:09"), 6,
                                  "1.1", "3.8.10", protocols::ParentProtocolInfo());
}

TEST(KelvoAnalyticsEventsTest, SignalTableIsTheContractOfTheConnectingParts)
{
    const QMetaObject& meta = KelvoAnalyticsEvents::staticMetaObject;
    EXPECT_STREQ(meta.className(), "zv::kelvo_analytics::KelvoAnalyticsEvents");
    EXPECT_EQ(meta.superClass(), &QObject::staticMetaObject);
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), static_cast<int>(SIGNAL_TABLE.size()));
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
    EXPECT_EQ(meta.classInfoCount(), meta.classInfoOffset());
    EXPECT_EQ(meta.constructorCount(), 0);

    for (std::size_t index = 0; index < SIGNAL_TABLE.size(); ++index) {
        const SignalRow& row = SIGNAL_TABLE[index];
        SCOPED_TRACE(row.name);
        const QMetaMethod method = meta.method(meta.methodOffset() + static_cast<int>(index));
        EXPECT_EQ(method.name().toStdString(), row.name);
        EXPECT_EQ(method.methodType(), QMetaMethod::Signal);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
        EXPECT_EQ(method.returnType(), QMetaType::Void);
        ASSERT_EQ(method.parameterCount(), static_cast<int>(row.parameterTypes.size()));
        for (int p = 0; p < method.parameterCount(); ++p)
            EXPECT_EQ(method.parameterTypeName(p).toStdString(), row.parameterTypes[static_cast<std::size_t>(p)])
                << "parameter " << p;
        EXPECT_EQ(meta.indexOfSignal(method.methodSignature().constData()),
                  meta.methodOffset() + static_cast<int>(index));
    }
}

TEST(KelvoAnalyticsEventsTest, ObjectHasNoParentAndLivesInTheCreatingThread)
{
    const KelvoAnalyticsEvents events;
    EXPECT_EQ(events.parent(), nullptr);
    EXPECT_EQ(events.thread(), QThread::currentThread());
    EXPECT_TRUE(events.dynamicPropertyNames().isEmpty());
}

/// Tells whether anything listens.
class ListenedEvents : public KelvoAnalyticsEvents
{
public:
    using QObject::isSignalConnected;
};

TEST(KelvoAnalyticsEventsTest, CancelWithNothingListeningChangesNothing)
{
    ListenedEvents events;
    int calls = 0;
    const auto connection = QObject::connect(&events, &KelvoAnalyticsEvents::cancel, [&] { ++calls; });
    QObject::disconnect(connection);
    EXPECT_FALSE(events.isSignalConnected(QMetaMethod::fromSignal(&KelvoAnalyticsEvents::cancel)));

    emit events.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(events.isSignalConnected(QMetaMethod::fromSignal(&KelvoAnalyticsEvents::cancel)));
    EXPECT_TRUE(events.dynamicPropertyNames().isEmpty());
}

TEST(KelvoAnalyticsEventsTest, ReceiverInTheEmittingThreadIsCalledBeforeEmitReturns)
{
    KelvoAnalyticsEvents events;
    QObject receiver;
    std::vector<std::string> calls;
    QObject::connect(&events, &KelvoAnalyticsEvents::cancel, &receiver, [&] { calls.push_back("cancel"); });
    QObject::connect(&events, &KelvoAnalyticsEvents::segmentationProgress, &receiver,
                     [&](int percentage, double remaining) {
                         calls.push_back(std::to_string(percentage) + " " + std::to_string(remaining));
                     });

    emit events.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel"}));
    // Any holder of a const reference can emit.
    const KelvoAnalyticsEvents& constEvents = events;
    emit constEvents.segmentationProgress(99, 12.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "99 12.500000"}));
}

TEST(KelvoAnalyticsEventsTest, AnswersOfOneThreadReachAReceiverInAnotherThreadInEmissionOrder)
{
    registerKelvoAnalyticsMetaTypes();
    KelvoAnalyticsEvents events;
    QObject receiver;
    std::vector<std::string> seen;
    QThread* deliveringThread = nullptr;
    NextProtocol receivedNext;
    QObject::connect(&events, &KelvoAnalyticsEvents::resultsStored, &receiver,
                     [&](bool success, const QString& message, int resultId) {
                         deliveringThread = QThread::currentThread();
                         seen.push_back("stored " + std::to_string(success) + " " + message.toStdString() + " "
                                        + std::to_string(resultId));
                     });
    QObject::connect(&events, &KelvoAnalyticsEvents::segmentationFinished, &receiver,
                     [&](bool success, const QString& message, int resultId, const NextProtocol& next) {
                         receivedNext = next;
                         seen.push_back("finished " + std::to_string(success) + " " + message.toStdString() + " "
                                        + std::to_string(resultId));
                     });

    std::unique_ptr<QThread> engineThread(QThread::create([&events] {
        const KelvoAnalyticsEvents& answers = events;
        emit answers.resultsStored(true, "stored", 12);
        emit answers.segmentationFinished(true, "done", 12, nextProtocol());
    }));
    engineThread->start();
    ASSERT_TRUE(engineThread->wait(QDeadlineTimer(WAIT_MS)));
    // Queued: nothing arrives before this thread's event loop runs.
    EXPECT_TRUE(seen.empty());

    ASSERT_TRUE(zv::test::waitUntil([&] { return seen.size() == 2; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(seen, (std::vector<std::string>{"stored 1 stored 12", "finished 1 done 12"}));
    EXPECT_EQ(deliveringThread, QThread::currentThread());
    ASSERT_TRUE(receivedNext.has_value());
    EXPECT_EQ(*receivedNext, nextProtocol());
    EXPECT_EQ(receivedNext->displayName(), "Next");
}

} // namespace
} // namespace zv::kelvo_analytics
