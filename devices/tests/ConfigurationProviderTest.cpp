/*
 * Pins down the contract between a configuration provider and its listeners: a request goes in
 * through one slot, and the answer comes back as one of two signals. A small provider that answers
 * inside the slot stands in for a real one, so the tests decide on which thread the answer is
 * emitted. From there they follow it through a direct connection, a call by name, and a queued
 * connection to another thread.
 */
#include <devices/testing/ConfigurationFixture.h>

#include <devices/ConfigurationProvider.h>

#include <QMetaMethod>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace zv {
namespace {

/// Answers at once: a full record for "QB-1", nothing for any other serial.
class InstantProvider : public ConfigurationProvider
{
public:
    // The pointer is optional, but when given, its target must outlive the provider because the
    // destructor writes through it.
    explicit InstantProvider(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~InstantProvider() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    void configurationRequested(QString deviceSerial) override
    {
        ++m_requests;
        if (deviceSerial == "QB-1")
            emit configurationFound(test::fullConfiguration());
        else
            emit configurationNotFound(deviceSerial);
    }

    int m_requests = 0;

private:
    bool* m_destroyed;
};

TEST(ConfigurationProviderTest, MetaObjectListsTheSignalsThenTheSlot)
{
    const QMetaObject& meta = ConfigurationProvider::staticMetaObject;
    // Subtracting the offset drops the methods inherited from QObject, leaving those declared by
    // the provider itself. The index lookups below rely on this count.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 3);
    const struct
    {
        const char* signature;
        QMetaMethod::MethodType type;
    } expected[] = {{"configurationFound(zv::Configuration)", QMetaMethod::Signal},
                    {"configurationNotFound(QString)", QMetaMethod::Signal},
                    {"configurationRequested(QString)", QMetaMethod::Slot}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        // Signatures are compared in Qt's normalized form, where a const reference parameter
        // appears as the plain type.
        EXPECT_EQ(method.methodSignature().toStdString(), expected[i].signature);
        EXPECT_EQ(method.methodType(), expected[i].type);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
    }
    EXPECT_EQ(meta.method(meta.methodOffset()).parameterNames().value(0), "configuration");
    EXPECT_EQ(meta.method(meta.methodOffset() + 1).parameterNames().value(0), "deviceSerial");
    EXPECT_EQ(meta.indexOfMethod("configurationRequested(QString)") - meta.methodOffset(), 2);
}

TEST(ConfigurationProviderTest, SynchronousAnswerArrivesBeforeTheRequestReturns)
{
    InstantProvider provider;
    EXPECT_EQ(provider.parent(), nullptr);
    std::string found;
    QString notFound;
    QObject::connect(&provider, &ConfigurationProvider::configurationFound,
                     [&](const Configuration& c) { found = c.serial; });
    QObject::connect(&provider, &ConfigurationProvider::configurationNotFound,
                     [&](const QString& serial) { notFound = serial; });
    ConfigurationProvider& base = provider;
    base.configurationRequested("QB-1");
    EXPECT_EQ(found, test::fullConfiguration().serial);
    // Calls the slot by its name, as string-based callers do. The direct connection runs it before
    // invokeMethod returns, so the result can be checked on the next line.
    QMetaObject::invokeMethod(&base, "configurationRequested", Qt::DirectConnection, Q_ARG(QString, "QB-2"));
    EXPECT_EQ(notFound, "QB-2");
    EXPECT_EQ(provider.m_requests, 2);
}

TEST(ConfigurationProviderTest, ReceiverOnAnotherThreadGetsAnIntactRecord)
{
    // The provider answers on a worker thread (as the object-store provider does); the receiver
    // lives here and gets its own copy through the queued event.
    InstantProvider provider;
    QObject receiver;
    QEventLoop loop;
    std::optional<Configuration> received;
    QThread* deliveredIn = nullptr;
    QObject::connect(
        &provider, &ConfigurationProvider::configurationFound, &receiver,
        [&](const Configuration& c) {
            received = c;
            deliveredIn = QThread::currentThread();
            loop.quit();
        },
        Qt::QueuedConnection);
    // The answer may be emitted before the loop starts. Nothing is lost, since the queued event
    // waits for this thread until exec() processes it.
    std::thread worker([&provider] { provider.configurationRequested("QB-1"); });
    // Bounds the wait: without an answer the loop ends after ten seconds and the has_value check
    // fails, instead of the test hanging.
    QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
    loop.exec();
    // Must come before the assertions: a fatal one returns early, and destroying a std::thread
    // that is still joinable terminates the process.
    worker.join();

    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(deliveredIn, QThread::currentThread());
    test::expectSameConfiguration(*received, test::fullConfiguration());
}

TEST(ConfigurationProviderTest, DeletingThroughTheBaseRunsTheDerivedDestructor)
{
    bool destroyed = false;
    std::unique_ptr<ConfigurationProvider> provider = std::make_unique<InstantProvider>(&destroyed);
    provider.reset();
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace zv
