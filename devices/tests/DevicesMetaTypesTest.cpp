/*
 * Checks that the device record types can travel through Qt by name: registerDevicesMetaTypes must
 * make each listed spelling resolve to its C++ type, and a value queued under that spelling must
 * reach a slot on another thread intact. NamedReceiver and DevelReceiver take the deliveries on
 * that thread and pass the outcome back through a promise, whose future the test waits on. Both
 * threaded tests hold the receiving loop at a gate until the call is queued, then open it and
 * wait. The DevelData tests also pin down that copies share their image buffers and that default
 * construction throws.
 */
#include "devices/DevicesMetaTypes.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <zvtools/Exception.h>

#include <properties/SimpleProperty.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::devices {

using std::shared_ptr;

/// Slots spelled with every registered name, as signal and slot signatures elsewhere spell them.
/// Each records what arrived and on which thread.
class NamedReceiver : public QObject
{
    Q_OBJECT

public:
    // A promise takes one value and a second set_value would throw, so each receiver serves a
    // single delivery.
    std::promise<std::string> arrived;
    QThread* thread = nullptr;
    // Writes thread before fulfilling the promise, so a test that has waited on the future may
    // read thread without a lock.
    std::string got(const std::string& text)
    {
        thread = QThread::currentThread();
        arrived.set_value(text);
        return text;
    }

public slots:
    // These three slots differ just in how the parameter type is spelled. The moc keeps that
    // spelling in the slot's signature and a lookup by name has to match it, so merging the slots
    // or tidying the spelling would drop a case.
    void capsBare(CapabilitiesDescription v) { got(v.model().value()); }
    void capsDevices(devices::CapabilitiesDescription v) { got(v.model().value()); }
    void capsFull(zv::devices::CapabilitiesDescription v) { got(v.model().value()); }
    void develBare(DevelData v) { got(v.name + std::to_string(v.images.size())); }
    void develDevices(devices::DevelData v) { got(v.name + std::to_string(v.images.size())); }
    void develFull(zv::devices::DevelData v) { got(v.name + std::to_string(v.images.size())); }
    void idShort(calibration::CalibId v) { got(std::to_string(v.id())); }
    void idDevices(devices::calibration::CalibId v) { got(std::to_string(v.id())); }
    void idFull(zv::devices::calibration::CalibId v) { got(std::to_string(v.id())); }
    // A null pointer gives a different text, so a delivery that lost the exception fails the
    // comparison.
    void exception(shared_ptr<QException> v) { got(v ? "exception" : "null"); }
    void checkResult(devices::CalibCheckResult v)
    {
        got(std::to_string(v.accepted) + "/" + std::to_string(v.meanCoherences.size()));
    }
};

/// Sends development data as the microscope does, through a signal.
class DevelSender : public QObject
{
    Q_OBJECT

signals:
    void develData(zv::devices::DevelData data);
};

/// Keeps what arrived, on its own thread.
class DevelReceiver : public QObject
{
    Q_OBJECT

public:
    std::promise<DevelData> arrived;

public slots:
    void onDevelData(zv::devices::DevelData data) { arrived.set_value(data); }
};

namespace {

const CapabilitiesDescription capabilities()
{
    return CapabilitiesDescription("ZX-200", true, true, false,
                                   CapabilitiesDescription::AvailableFluoModuleConfigurations(), "", true);
}

// With two images, a slot that appends the image count to the name turns this record into "spot2".
const DevelData develData()
{
    return DevelData("spot", {PlaneData<unsigned char>(2, 3), PlaneData<unsigned char>(2, 3)},
                     GroupProperty({}, "extra", ""));
}

struct NameCase
{
    const char* name;
    // Taken from the C++ type itself, so the expected side does not depend on the name being
    // registered.
    QMetaType type;
};

TEST(DevicesMetaTypes, EveryNameResolvesToItsType)
{
    registerDevicesMetaTypes();
    registerDevicesMetaTypes(); // a second call changes nothing
    const std::vector<NameCase> cases{
        {"CapabilitiesDescription", QMetaType::fromType<CapabilitiesDescription>()},
        {"devices::CapabilitiesDescription", QMetaType::fromType<CapabilitiesDescription>()},
        {"zv::devices::CapabilitiesDescription", QMetaType::fromType<CapabilitiesDescription>()},
        {"DevelData", QMetaType::fromType<DevelData>()},
        {"devices::DevelData", QMetaType::fromType<DevelData>()},
        {"zv::devices::DevelData", QMetaType::fromType<DevelData>()},
        {"calibration::CalibId", QMetaType::fromType<calibration::CalibId>()},
        {"devices::calibration::CalibId", QMetaType::fromType<calibration::CalibId>()},
        {"zv::devices::calibration::CalibId", QMetaType::fromType<calibration::CalibId>()},
        {"shared_ptr<QException>", QMetaType::fromType<std::shared_ptr<QException>>()},
        {"devices::CalibCheckResult", QMetaType::fromType<CalibCheckResult>()},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // fromName gives an invalid QMetaType for a name Qt does not know, so a missing alias
        // shows in the first check and an alias bound to the wrong type in the second.
        const QMetaType byName = QMetaType::fromName(c.name);
        EXPECT_TRUE(byName.isValid());
        EXPECT_EQ(byName, c.type);
    }
}

struct Delivery
{
    const char* slot;
    // Holds the type name and the address of the value, not a copy, so the value must outlive its
    // use in the call.
    QGenericArgument argument;
    std::string expected;
};

TEST(DevicesMetaTypes, EachNameCrossesAQueuedConnectionToAnotherThread)
{
    registerDevicesMetaTypes();
    const CapabilitiesDescription caps = capabilities();
    const DevelData devel = develData();
    const calibration::CalibId id(17);
    const std::shared_ptr<QException> exception = std::make_shared<QException>();
    // The slot prints accepted and the number of coherences, here 42 and three values, hence
    // "42/3".
    const CalibCheckResult result{true, 42, 0.75f, {0.5f, 0.75f, 1.0f}};
    const std::vector<Delivery> deliveries{
        {"capsBare", QGenericArgument("CapabilitiesDescription", &caps), "ZX-200"},
        {"capsDevices", QGenericArgument("devices::CapabilitiesDescription", &caps), "ZX-200"},
        {"capsFull", QGenericArgument("zv::devices::CapabilitiesDescription", &caps), "ZX-200"},
        {"develBare", QGenericArgument("DevelData", &devel), "spot2"},
        {"develDevices", QGenericArgument("devices::DevelData", &devel), "spot2"},
        {"develFull", QGenericArgument("zv::devices::DevelData", &devel), "spot2"},
        {"idShort", QGenericArgument("calibration::CalibId", &id), "17"},
        {"idDevices", QGenericArgument("devices::calibration::CalibId", &id), "17"},
        {"idFull", QGenericArgument("zv::devices::calibration::CalibId", &id), "17"},
        {"exception", QGenericArgument("shared_ptr<QException>", &exception), "exception"},
        {"checkResult", QGenericArgument("devices::CalibCheckResult", &result), "42/3"},
    };
    // Qt's queue is invisible to the thread sanitizer: the device thread's loop waits at a gate
    // that the test opens after queueing, so each delivery follows a hand-over it sees.
    zv::test::ThreadCalls gate;
    // Declared after gate and so destroyed before it, while the object living on its thread still
    // exists.
    zv::test::ServerThread deviceThread;
    gate.moveToThread(deviceThread.thread());
    for (const Delivery& delivery : deliveries) {
        SCOPED_TRACE(delivery.slot);
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        // Unlike a plain future, a shared_future can be copied, and so can the lambda that
        // captures it.
        gate.post([opened] { opened.wait(); });
        NamedReceiver receiver;
        receiver.moveToThread(deviceThread.thread());
        auto arrived = receiver.arrived.get_future();
        // invokeMethod looks the slot up by its name and the argument's type name, for example
        // idShort(calibration::CalibId), and returns false when no slot matches. Being queued, the
        // call also has to copy the argument, for which Qt must know the type.
        const bool queued =
            QMetaObject::invokeMethod(&receiver, delivery.slot, Qt::QueuedConnection, delivery.argument);
        // Has to come before the wait below: the slot cannot run while the loop is held at the
        // gate.
        open.set_value();
        ASSERT_TRUE(queued);
        // The time limit turns a lost delivery into a failure, where get alone would block.
        ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(arrived.get(), delivery.expected);
        EXPECT_EQ(receiver.thread, deviceThread.thread());
        // The receiver is destroyed here; nothing else is queued for it.
        deviceThread.run([&receiver] { receiver.moveToThread(nullptr); });
    }
}

TEST(DevelData, HoldsItsValuesAndCopiesShareTheImages)
{
    const DevelData data = develData();
    const DevelData copy = data;
    EXPECT_EQ(copy.name, "spot");
    ASSERT_EQ(copy.images.size(), 2u);
    EXPECT_EQ(copy.images[0].constData(), data.images[0].constData());
    EXPECT_EQ(copy.extraData.name(), "extra");

    const DevelData empty("none", {}, GroupProperty({}, "extra", ""));
    const DevelData emptyCopy = empty;
    // A record without images or extra properties must copy too, with both still empty.
    EXPECT_TRUE(emptyCopy.images.empty());
    EXPECT_TRUE(emptyCopy.extraData.value().empty());
}

// Queued delivery copies the record; it never default-constructs one, which would throw.
TEST(DevelData, CrossesAQueuedSignalConnectionByCopy)
{
    registerDevicesMetaTypes();
    PlaneData<unsigned char> image(2, 3);
    // Fills the 2 x 3 = 6 values with 1, 11, 21, 31, 41 and 51. They all differ, so a shifted or
    // reordered buffer would show in the comparison at the end.
    for (int i = 0; i < 6; ++i)
        image.data()[i] = static_cast<unsigned char>(10 * i + 1);
    const DevelData sent(
        "laserSpot", {image, image},
        GroupProperty({std::make_shared<SimpleProperty<std::string>>("blue", "filter", "")}, "extra_data", ""));

    zv::test::ThreadCalls gate;
    zv::test::ServerThread deviceThread;
    gate.moveToThread(deviceThread.thread());
    std::promise<void> open;
    gate.post([opened = open.get_future().share()] { opened.wait(); });
    DevelSender sender;
    DevelReceiver receiver;
    receiver.moveToThread(deviceThread.thread());
    ASSERT_TRUE(QObject::connect(&sender, &DevelSender::develData, &receiver, &DevelReceiver::onDevelData,
                                 Qt::QueuedConnection));
    auto arrived = receiver.arrived.get_future();
    // Starts before the emit, because the last check asks that no default construction was logged
    // while the record was queued and delivered.
    zv::test::LogCapture log;
    // The receiver lives on the device thread and the connection is queued, so this returns
    // without running the slot.
    emit sender.develData(sent);
    open.set_value();
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DevelData got = arrived.get();
    // Qt requires moveToThread to be called on the thread the object currently belongs to, hence
    // the detour through the device thread before the receiver goes out of scope here.
    deviceThread.run([&receiver] { receiver.moveToThread(nullptr); });

    EXPECT_EQ(got.name, "laserSpot");
    ASSERT_EQ(got.images.size(), 2u);
    // sent is still alive at this point, so equal addresses mean a shared buffer and not a reused
    // one.
    EXPECT_EQ(got.images[1].constData(), sent.images[1].constData());
    EXPECT_EQ(std::vector<unsigned char>(got.images[0].constData(), got.images[0].constData() + 6),
              (std::vector<unsigned char>{1, 11, 21, 31, 41, 51}));
    EXPECT_EQ(got.extraData.name(), "extra_data");
    ASSERT_EQ(got.extraData.value().size(), 1u);
    // The group hands its children out by a base pointer; the cast gives null if the child came
    // back as another type.
    const auto filter = std::dynamic_pointer_cast<SimpleProperty<std::string>>(got.extraData.value().front());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->value(), "blue");
    EXPECT_FALSE(log.contains("Don't construct a default DevelData"));
}

TEST(DevelData, DefaultConstructionIsRefused)
{
    // The queued test looks for the beginning of this message and expects not to find it. If the
    // wording changes, change it there too, or that check passes with nothing left to detect.
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { DevelData{}; }, "Don't construct a default DevelData: this constructor is there for Qt's MetaType system");
}

} // namespace

} // namespace zv::devices

#include "DevicesMetaTypesTest.moc"
