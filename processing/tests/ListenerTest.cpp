/*
 * Checks how a Listener turns values handed to it, possibly from another thread, into typed Qt
 * signals on the thread that owns it. onNewData() queues the value as an event, and processing
 * that event emits the signal matching the value's type or logs an error. The fixture records or
 * counts the signals it connects, so the tests run the event loop first and then look at its
 * members. The last test stands apart and checks the type names registered with Qt's meta-type
 * system.
 */
#include "PostProcessingTestSupport.h"

#include <processing/backend/ProcessingDataEvent.h>
#include <processing/ppmgmt/Listener.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>

#include <algochain/parameters/ValRange.h>
#include <zvtools/ColorMap.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QEvent>
#include <QMetaType>
#include <QThread>

#include <thread>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;

class ListenerTest : public PostProcessingTest
{
protected:
    ListenerTest()
    {
        // Connected without a context object, the lambda runs directly in the emitting thread, so
        // the thread stored here is the one the signal was emitted on.
        QObject::connect(&m_listener, &Listener::newRIVol, [this](const framedata::RIVol& volume) {
            m_volumes.push_back(volume);
            m_threads.push_back(QThread::currentThread());
        });
        QObject::connect(&m_listener, &Listener::newThreshold, [this](double value) { m_thresholds.push_back(value); });
        // These signals are only counted; Qt lets a slot take fewer arguments than its signal
        // carries.
        QObject::connect(&m_listener, &Listener::newStainedRIPlane, [this] { ++m_others; });
        QObject::connect(&m_listener, &Listener::newRIGradVol, [this] { ++m_others; });
        QObject::connect(&m_listener, &Listener::newFluoImage, [this] { ++m_others; });
        QObject::connect(&m_listener, &Listener::newHistogram, [this] { ++m_others; });
    }

    // Sums the recorded and the counted signals, so a value that set off a second, unrelated
    // signal would show up in the total.
    int signalCount() const { return static_cast<int>(m_volumes.size() + m_thresholds.size()) + m_others; }

    Listener m_listener;
    std::vector<framedata::RIVol> m_volumes;
    std::vector<QThread*> m_threads;
    std::vector<double> m_thresholds;
    int m_others = 0;
};

TEST_F(ListenerTest, WorkerThreadDeliveryGivesOneTypedSignalOnTheOwnerThread)
{
    const framedata::RIVol volume = riVolume(2, 4);
    // Joining first ensures that onNewData() has returned and that the vectors are not touched by
    // two threads at once.
    std::thread worker([&] { m_listener.onNewData(volume); });
    worker.join();
    // Nothing happens on the worker: the value waits in the event queue.
    EXPECT_TRUE(m_volumes.empty());
    ASSERT_TRUE(waitUntil([&] { return !m_volumes.empty(); }));
    // Drains whatever is still queued, so that a second delivery of the same value would be seen
    // by the size check.
    deliverPosted();
    ASSERT_EQ(m_volumes.size(), 1u);
    EXPECT_EQ(m_threads.front(), QThread::currentThread());
    // The same buffer address means that the voxels were shared along the way, not copied.
    EXPECT_EQ(m_volumes.front().data(), volume.data());
    EXPECT_EQ(signalCount(), 1);
}

TEST_F(ListenerTest, EachValueTypeHasItsSignalAndOthersAreLogged)
{
    struct Row
    {
        const char* what;
        boost::any value;
        int emitted;
        const char* logged;
    };
    // Types have to match exactly: the double 2.5 is a threshold, while the float 1.5f and the int
    // 7 are not converted but logged as unknown. An empty value gives neither a signal nor an
    // error.
    const std::vector<Row> rows{
        {"a threshold", 2.5, 1, nullptr},
        {"a histogram", algochain::parameters::Histogram{}, 1, nullptr},
        {"a fluorescence image", fluoImage(2, 2, [](int) { return static_cast<unsigned char>(1); }), 1, nullptr},
        {"an int", 7, 0, "Unknown type id int"},
        {"a float", 1.5f, 0, "Unknown type id float"},
        {"nothing", boost::any(), 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row keeps the error of one row from counting in the next.
        zv::test::LogCapture log;
        // The listener and its counters live through all rows, so only the difference belongs to
        // this one.
        const int before = signalCount();
        m_listener.onNewData(row.value);
        deliverPosted();
        EXPECT_EQ(signalCount() - before, row.emitted);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged, spdlog::level::err));
        } else {
            EXPECT_TRUE(log.matching("[error]").empty());
        }
    }
    EXPECT_EQ(m_thresholds, std::vector<double>{2.5});
}

TEST_F(ListenerTest, EventOfAnotherTypeIsLoggedWithBothTypes)
{
    zv::test::LogCapture log;
    const auto other = static_cast<QEvent::Type>(QEvent::registerEventType());
    // The event queue takes ownership of a posted event and deletes it, so it has to be allocated
    // with new.
    QCoreApplication::postEvent(&m_listener, new QEvent(other));
    deliverPosted();
    EXPECT_EQ(signalCount(), 0);
    const std::string expected = "Unexpectedly received an event of type " + std::to_string(other)
                                 + ", but Listener only expects events of type "
                                 + std::to_string(processing::ProcessingDataEvent::type());
    EXPECT_TRUE(log.contains(expected, spdlog::level::err));
}

TEST_F(ListenerTest, ListenerRegisteredAtAProviderWithDataEmitsItOnce)
{
    processing::DataProvider provider;
    provider.setData(3.0);
    // The value was set before the listener came, so registering itself has to deliver it. It
    // arrives as an event and is seen only after deliverPosted().
    provider.registerListener(&m_listener);
    deliverPosted();
    EXPECT_EQ(m_thresholds, std::vector<double>{3.0});
    provider.unregisterListener(&m_listener);
}

TEST(ProcessingMetaTypesTest, ThreeNamesGiveOneTypeAndRepeatingChangesNothing)
{
    registerProcessingMetaTypes();
    registerProcessingMetaTypes();
    const std::vector<std::pair<const char*, QMetaType>> types{
        {"StepIdentifier::DefinedProcessing", QMetaType::fromType<SI::DefinedProcessing>()},
        {"StepIdentifier::IdPtr", QMetaType::fromType<SI::IdPtr>()},
    };
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(name);
        // Three prefixes times two names make six lookups. Qt finds a type by its spelled name, so
        // each spelling needs its own registration to lead to the same type.
        for (const QByteArray prefix : {"", "processing::", "zv::processing::"}) {
            EXPECT_EQ(QMetaType::fromName(prefix + name), type);
        }
    }
    EXPECT_NE(QMetaType::fromName("StepIdentifier::IdPtr"), QMetaType::fromName("StepIdentifier::DefinedProcessing"));
    EXPECT_EQ(QMetaType::fromName("boost::any"), QMetaType::fromType<boost::any>());
    EXPECT_EQ(QMetaType::fromName("const zv::ColorMap*"), QMetaType::fromType<const ColorMap*>());
    EXPECT_EQ(QMetaType::fromName("zv::algochain::parameters::ValRange<uchar>"),
              QMetaType::fromType<algochain::parameters::ValRange<unsigned char>>());

    // A step type crosses a queued connection by that name.
    QVariant variant = QVariant::fromValue(SI::Normalize);
    EXPECT_EQ(variant.value<SI::DefinedProcessing>(), SI::Normalize);
}

} // namespace
} // namespace zv::postprocessing
