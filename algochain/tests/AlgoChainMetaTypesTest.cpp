/*
 * Checks that the parameter records work as Qt meta types after registerAlgoChainMetaTypes. The
 * tests look the types up by their registered names, compare them inside QVariant, and send them
 * from a worker thread to the test's thread through a queued signal. Each test registers the types
 * itself, so none depends on another having run first.
 */
#include <algochain/AlgoChainMetaTypes.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using algochain::parameters::Histogram;
using algochain::parameters::ValRange;

class StainSender : public QObject
{
    Q_OBJECT
signals:
    // The range is spelled with its full namespace and cuComplex, one of the names looked up in
    // the first test. The receiver takes ValRange<float2>, which is the same type because
    // cuComplex is an alias of float2.
    void sent(Stainwise stain, boost::optional<Stainwise> chosen, zv::algochain::parameters::ValRange<cuComplex> range);
};

Stainwise sampleStain()
{
    Stainwise stain;
    stain.color = StainColor(12, 200, 7);
    stain.alpha = 0.75;
    stain.hardness = 0.25;
    stain.stainRegion = {1.33, 1.4, 0.0, 0.05};
    stain.id = 3;
    stain.name = "Nucleoli";
    stain.asBackground = true;
    stain.riShift = -0.002;
    return stain;
}

TEST(AlgoChainMetaTypesTest, EveryNameResolvesToOneType)
{
    registerAlgoChainMetaTypes();
    registerAlgoChainMetaTypes(); // a second call changes nothing
    struct Row
    {
        QMetaType type;
        std::vector<const char*> names;
    };
    // Each row pairs the type known to the compiler with the strings that must lead to it.
    // Comparing ids shows that a name is an alias of that type and not a separate registration.
    const std::vector<Row> rows{
        {QMetaType::fromType<Histogram>(),
         {"Histogram", "processing::Histogram", "zv::processing::Histogram", "zv::processing::parametersHistogram"}},
        {QMetaType::fromType<ValRange<float2>>(),
         {"ValRange<cuComplex>", "processing::ValRange<cuComplex>", "zv::processing::ValRange<cuComplex>",
          "zv::processing::parametersValRange<cuComplex>", "zv::algochain::parameters::ValRange<cuComplex>"}},
        {QMetaType::fromType<StainProperties>(),
         {"StainProperties", "processing::StainProperties", "zv::processing::StainProperties"}},
        {QMetaType::fromType<Stainwise>(), {"Stainwise", "processing::Stainwise", "zv::processing::Stainwise"}},
        {QMetaType::fromType<boost::optional<Stainwise>>(), {"boost::optional<Stainwise>"}},
    };
    // One id per row. After sorting, equal ids would stand next to each other, so adjacent_find
    // reaching the end proves that no two types were merged.
    std::vector<int> ids;
    for (const Row& row : rows) {
        ASSERT_TRUE(row.type.isValid());
        ids.push_back(row.type.id());
        for (const char* name : row.names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(QMetaType::fromName(name).id(), row.type.id());
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two records share an id";
}

TEST(AlgoChainMetaTypesTest, VariantsCompareWithTheRecordsOperators)
{
    registerAlgoChainMetaTypes();
    const Stainwise stain = sampleStain();
    EXPECT_TRUE(QVariant::fromValue(stain) == QVariant::fromValue(sampleStain()));
    Stainwise brighter = stain;
    brighter.alpha = 0.9;
    EXPECT_FALSE(QVariant::fromValue(stain) == QVariant::fromValue(brighter));
    // Ordering goes through the variant too: the stains differ in alpha alone, 0.75 against 0.9,
    // so the first is less.
    EXPECT_EQ(QVariant::compare(QVariant::fromValue(stain), QVariant::fromValue(brighter)), QPartialOrdering::Less);

    // NaN is unequal to itself, so a stain holding one must differ even from its own copy. A
    // comparison of bytes or addresses would call them equal.
    Stainwise odd = stain;
    odd.alpha = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(QVariant::fromValue(odd) == QVariant::fromValue(odd));

    using Chosen = boost::optional<Stainwise>;
    EXPECT_TRUE(QVariant::fromValue(Chosen()) == QVariant::fromValue(Chosen()));
    EXPECT_FALSE(QVariant::fromValue(Chosen()) == QVariant::fromValue(Chosen(stain)));
    EXPECT_TRUE(QVariant::fromValue(Chosen(stain)) == QVariant::fromValue(Chosen(sampleStain())));
    // An empty optional orders before a filled one.
    EXPECT_EQ(QVariant::compare(QVariant::fromValue(Chosen()), QVariant::fromValue(Chosen(stain))),
              QPartialOrdering::Less);

    ValRange<float2> range;
    range.first = {1.3f, 1.4f};
    EXPECT_TRUE(QVariant::fromValue(range) == QVariant::fromValue(range));
    EXPECT_FALSE(QVariant::fromValue(range) == QVariant::fromValue(ValRange<float2>()));
}

TEST(AlgoChainMetaTypesTest, StainsCrossThreadsThroughAQueuedConnection)
{
    registerAlgoChainMetaTypes();
    StainSender sender;
    QObject receiver;
    QEventLoop loop;
    std::optional<Stainwise> received;
    // The outer optional tells whether the signal arrived, the inner one is the value that was
    // sent.
    std::optional<boost::optional<Stainwise>> receivedChoice;
    std::optional<ValRange<float2>> receivedRange;
    QThread* deliveredIn = nullptr;
    QObject::connect(
        &sender, &StainSender::sent, &receiver,
        [&](Stainwise stain, boost::optional<Stainwise> chosen, ValRange<float2> range) {
            received = stain;
            receivedChoice = chosen;
            receivedRange = range;
            deliveredIn = QThread::currentThread();
            loop.quit();
        },
        Qt::QueuedConnection);
    ValRange<float2> range;
    range.first = {1.33f, 1.5f};
    range.second = {0.0f, 0.25f};
    range.filterSize = 3;
    // The signal is emitted in the worker, but the queued connection posts the call to the thread
    // of the receiver, where loop.exec runs it. An emission before the loop starts simply waits in
    // the event queue.
    std::thread worker(
        [&sender, range] { emit sender.sent(sampleStain(), boost::optional<Stainwise>(sampleStain()), range); });
    // Ends the loop if nothing is delivered, so that the test fails at the first assertion below
    // instead of hanging.
    QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();

    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(deliveredIn, QThread::currentThread());
    EXPECT_EQ(*received, sampleStain());
    ASSERT_TRUE(receivedChoice.has_value());
    ASSERT_TRUE(receivedChoice->has_value());
    EXPECT_EQ(**receivedChoice, sampleStain());
    ASSERT_TRUE(receivedRange.has_value());
    EXPECT_TRUE(*receivedRange == range);
}

} // namespace
} // namespace zv::test

#include "AlgoChainMetaTypesTest.moc"
