/*
 * Exercises how a DataProvider hands boost::any values to its registered listeners: what arrives
 * at registration, on a new value and on withdrawal, and how a registration ends when either side
 * is destroyed. The single-threaded tests record deliveries in call order and compare them with
 * exact lists. One stress test publishes from eight threads while listeners come and go, so it can
 * only check a lower bound. The last test covers the Qt event that carries such a value.
 */
#include "ProcessingTestSupport.h"

#include <processing/backend/DataProvider.h>
#include <processing/backend/LambdaListener.h>
#include <processing/backend/ProcessingDataEvent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zv::processing {
namespace {

using test::RecordingListener;

TEST(DataProviderTest, DeliversCurrentDataOnEveryRegistration)
{
    DataProvider provider;
    RecordingListener listener;
    provider.registerListener(&listener);
    // Registration delivers even while the provider holds nothing; the listener then gets an empty
    // value.
    ASSERT_EQ(listener.values().size(), 1u);
    EXPECT_TRUE(listener.values()[0].empty());

    provider.setData(7);
    provider.registerListener(&listener); // a second registration delivers again, registers once
    // The listener has now seen empty, 7 and 7; results<int>() leaves the empty one out.
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{7, 7}));
    provider.setData(8);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{7, 7, 8}));
    provider.unregisterListener(&listener);
    EXPECT_FALSE(provider.hasDataListeners());
}

TEST(DataProviderTest, EmptyValuesWithdrawTheData)
{
    DataProvider provider;
    RecordingListener listener;
    provider.setData(std::string("plane"));
    provider.registerListener(&listener);
    provider.setData(boost::any());
    EXPECT_FALSE(provider.hasData());
    provider.setData(1);
    provider.unsetData();
    EXPECT_FALSE(provider.hasData());
    const auto values = listener.values();
    // The four deliveries are "plane" at registration, empty from setData(boost::any()), 1, and
    // empty from unsetData(), hence the checks at indexes 1 and 3.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_TRUE(values[1].empty());
    EXPECT_TRUE(values[3].empty());
}

TEST(DataProviderTest, DestructionsUnregisterBothWays)
{
    auto provider = std::make_shared<DataProvider>();
    {
        RecordingListener listener;
        provider->registerListener(&listener);
        EXPECT_TRUE(provider->hasDataListeners());
    }
    EXPECT_FALSE(provider->hasDataListeners());

    RecordingListener survivor;
    provider->registerListener(&survivor);
    provider.reset();
    // The listener's destructor at the end must not touch the destroyed provider (ASan checks).
}

TEST(DataProviderTest, ListenerMayUnregisterItselfDuringNotification)
{
    DataProvider provider;
    RecordingListener other;
    int calls = 0;
    LambdaListener self;
    // The callback re-enters the provider, both to unregister and to read data(), while a
    // notification is running. The empty value at registration is skipped, so the listener stays
    // registered until 1 arrives.
    self.setLambda([&](const boost::any& value) {
        ++calls;
        if (!value.empty()) {
            provider.unregisterListener(&self);
            EXPECT_EQ(boost::any_cast<int>(provider.data()), 1);
        }
    });
    provider.registerListener(&self);
    provider.registerListener(&other);
    provider.setData(1);
    provider.setData(2);
    // One call came with the empty value at registration and one with 1; the 2 no longer reaches
    // this listener.
    EXPECT_EQ(calls, 2);
    // Removing a listener in mid-notification must not make the provider skip the one registered
    // after it.
    EXPECT_EQ(other.results<int>(), (std::vector<int>{1, 2}));
}

TEST(DataProviderTest, ListenerExceptionsReachThePublisher)
{
    DataProvider provider;
    LambdaListener empty;
    // Registration delivers at once, so calling the unset function already throws here. The
    // listener stays registered all the same, which is why setData throws too, and the new value
    // is stored before listeners are called.
    EXPECT_THROW(provider.registerListener(&empty), std::bad_function_call);
    EXPECT_THROW(provider.setData(3), std::bad_function_call);
    EXPECT_EQ(boost::any_cast<int>(provider.data()), 3);
}

TEST(DataProviderTest, CopiedListenerIsRegisteredNowhere)
{
    struct Counting : DataListener
    {
        void onNewData(const boost::any&) override { ++m_calls; }
        int m_calls = 0;
    };
    DataProvider provider;
    Counting original;
    provider.registerListener(&original);
    {
        Counting copy(original);
        // The copy takes over the count of 1 that the original got at registration, so it is
        // cleared before the delivery under test.
        copy.m_calls = 0;
        provider.setData(5);
        EXPECT_EQ(copy.m_calls, 0);
        EXPECT_EQ(original.m_calls, 2);
    }
    EXPECT_TRUE(provider.hasDataListeners());
}

// Listeners are created, registered and destroyed while eight threads publish: no listener is
// called after its destruction has begun (its own members are checked on every call).
TEST(DataProviderTest, ListenersDestroyedWhileEightThreadsPublish)
{
    constexpr int PUBLISHERS = 8;
    constexpr int LISTENERS = 400;
    auto provider = std::make_shared<DataProvider>();
    std::atomic<bool> stop{false};
    std::atomic<long> deliveries{0};

    struct Checked : DataListener
    {
        explicit Checked(std::atomic<long>& counter) : m_counter(counter) {}
        ~Checked() override
        {
            // Must come first in the most derived destructor: left to the base class, a publisher
            // could still call onNewData after the members here are gone.
            detach();
            m_alive = 0;
        }
        void onNewData(const boost::any&) override
        {
            EXPECT_EQ(m_alive, 0x5eed);
            m_counter.fetch_add(1, std::memory_order_relaxed);
        }
        std::atomic<long>& m_counter;
        std::atomic<int> m_alive{0x5eed};
    };

    std::vector<std::thread> publishers;
    for (int i = 0; i < PUBLISHERS; ++i) {
        publishers.emplace_back([&, i] {
            int value = i;
            while (!stop) {
                provider->setData(value++);
            }
        });
    }
    for (int i = 0; i < LISTENERS; ++i) {
        auto listener = std::make_unique<Checked>(deliveries);
        provider->registerListener(listener.get());
        // Every third listener is unregistered explicitly; the others rely on detach() when the
        // unique_ptr goes out of scope.
        if (i % 3 == 0) {
            provider->unregisterListener(listener.get());
        }
    }
    stop = true;
    for (auto& thread : publishers) {
        thread.join();
    }
    EXPECT_FALSE(provider->hasDataListeners());
    // Holds however the threads are scheduled, since each registration delivers the current value
    // at least once.
    EXPECT_GE(deliveries.load(), LISTENERS);
}

TEST(ProcessingDataEventTest, TypeIsOneUserTypePerProcess)
{
    const QEvent::Type before = ProcessingDataEvent::type();
    const ProcessingDataEvent event(std::string("value"));
    EXPECT_EQ(ProcessingDataEvent::type(), before);
    // The qualified call is needed because the static type() hides the member function of QEvent.
    EXPECT_EQ(event.QEvent::type(), before);
    EXPECT_GE(static_cast<int>(before), static_cast<int>(QEvent::User));
    EXPECT_LE(static_cast<int>(before), static_cast<int>(QEvent::MaxUser));
    const ProcessingDataEvent copy(event);
    EXPECT_EQ(boost::any_cast<std::string>(copy.data()), "value");
}

} // namespace
} // namespace zv::processing
