/*
 * Checks how serial ports are listed, numbered and built, with real ports and emulated ones side
 * by side. The fixture redirects the port settings to a folder of its own, where a test lays out a
 * tty class tree or maps a number to a device path. Emulated ports are registered with the one
 * enumerator the process shares, so what a test registers there must be taken out again before the
 * next one runs. The tests about installing that instance need a process where nobody has asked
 * for it yet, and return at once elsewhere.
 */
#include <hardware/GlobalInstance.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPort.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/serial/SystemPorts.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/PtyPeer.h>
#include <hardware/testing/ScriptedEmulatorPort.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace zv::devices {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedEmulatorPort;

// Goes through QString so that the wide names come out as UTF-8 and can be compared with, and
// printed next to, plain string literals.
std::string text(const std::wstring& wide)
{
    return QString::fromStdWString(wide).toStdString();
}

class Enumerator : public ::testing::Test
{
protected:
    // The enumerator outlives the fixture, and factories from scriptedFactory hold a pointer to
    // the fixture. A registration left behind would show up in the next test's list and call into
    // a destroyed object.
    ~Enumerator() override { SerialPortEnumerator::instance().unregisterAllMockPorts(); }

    SerialPortFactory scriptedFactory()
    {
        // Captures the fixture, not the controller, so the factory may only be called while the
        // fixture lives. Ports built by it share the one controller, and the options they are
        // asked for are ignored.
        return [this](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            return std::make_unique<ScriptedEmulatorPort>(m_controller, nullptr, lines, loss);
        };
    }

    // A tty class folder as the kernel lays it out: a USB serial adapter, a USB modem and a
    // motherboard port have drivers; one more port has none.
    void makeSysfs()
    {
        // The two USB devices differ in depth on purpose. The adapter's tty device lies two
        // folders below the one with its product file (1-1/1-1:1.0/ttyUSB0), the modem's device is
        // the interface itself, one folder below (1-2/1-2:1.0). A lookup that climbs a fixed
        // number of levels would miss one of them.
        const auto& base = m_settings.folder();
        const fs::path usb = base / "devices/usb1";
        base.writeFile("devices/usb1/1-1/product", "FT232R USB UART\n");
        base.writeFile("devices/usb1/1-1/manufacturer", "FTDI\n");
        base.writeFile("devices/usb1/1-2/product", "3D MORVANE\n");
        base.writeFile("devices/usb1/1-2/manufacturer", "Quorbel\n");
        fs::create_directories(base / "drivers/ftdi_sio");
        fs::create_directories(base / "drivers/cdc_acm");
        fs::create_directories(base / "drivers/serial8250");
        fs::create_directories(usb / "1-1/1-1:1.0/ttyUSB0");
        fs::create_directory_symlink(base / "drivers/ftdi_sio", usb / "1-1/1-1:1.0/ttyUSB0/driver");
        fs::create_directories(usb / "1-2/1-2:1.0");
        fs::create_directory_symlink(base / "drivers/cdc_acm", usb / "1-2/1-2:1.0/driver");
        fs::create_directories(base / "devices/platform/serial8250/ttyS0");
        fs::create_directory_symlink(base / "drivers/serial8250", base / "devices/platform/serial8250/ttyS0/driver");
        // Gets a folder but no driver link, which is the only thing that sets it apart from ttyS0.
        fs::create_directories(base / "devices/platform/serial8250/ttyS1");

        const fs::path tty = m_settings.sysfsRoot();
        // Each class entry is a plain folder whose "device" link leads into the devices tree, so
        // driver and product are found only by following that link.
        const auto link = [&](const char* name, const fs::path& device) {
            fs::create_directories(tty / name);
            fs::create_directory_symlink(device, tty / name / "device");
        };
        link("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0");
        link("ttyACM2", usb / "1-2/1-2:1.0");
        link("ttyS0", base / "devices/platform/serial8250/ttyS0");
        link("ttyS1", base / "devices/platform/serial8250/ttyS1");
        // An entry without any device link; it must not turn up as a port.
        fs::create_directories(tty / "console");
    }

    testing::PortSettings m_settings;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
};

// Entries are compared by index, so the order is checked too: ascending by port number, with the
// mapped port 42 sorted in between the ports found in the folder.
TEST_F(Enumerator, NamesThePortsOfTheTtyClassFolder)
{
    makeSysfs();
    m_settings.mapPort(42, "/dev/pts/42");
    std::vector<SerialPortInfo> ports;
    enumerateSystemPorts(ports);
    struct Expected
    {
        int number;
        std::string friendlyName;
        std::string description;
        std::string devicePath;
    };
    // A USB port takes its name from the product file, and its description puts the manufacturer
    // in front. ttyS0 has no product file and falls back to the name of its driver, while the
    // mapped port shows its path; both leave the description empty. Here ttyS0 becomes port 1,
    // ttyUSB0 port 100 and ttyACM2 port 202.
    const std::vector<Expected> expected = {
        {1, "serial8250 (COM1)", "", "/dev/ttyS0"},
        {42, "/dev/pts/42 (COM42)", "", "/dev/pts/42"},
        {100, "FT232R USB UART (COM100)", "FTDI FT232R USB UART", "/dev/ttyUSB0"},
        {202, "3D MORVANE (COM202)", "Quorbel 3D MORVANE", "/dev/ttyACM2"},
    };
    // Fatal, because the loop below indexes the expected rows by the size of the found list.
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(expected[i].friendlyName);
        EXPECT_EQ(ports[i].portNumber, expected[i].number);
        EXPECT_EQ(text(ports[i].friendlyName), expected[i].friendlyName);
        EXPECT_EQ(text(ports[i].description), expected[i].description);
        EXPECT_EQ(serialPortDevicePath(expected[i].number), expected[i].devicePath);
    }
    EXPECT_EQ(serialPortDevicePath(2), ""); // ttyS1 has no driver
    // The script receives the device path that belongs to the number, not the number itself.
    EXPECT_EQ(firmwareUpdateCommand(202), (QStringList{"/bin/sh", "updateFW.sh", "/dev/ttyACM2"}));
}

TEST(SystemPorts, FriendlyNamesEndInTheirPortNumber)
{
    // The number counts only in a closing "(COMn)" with a name in front of it. Zero is accepted,
    // whereas 99999999999 does not fit an int and must give no number instead of an exception or a
    // wrapped value.
    const std::vector<std::pair<std::wstring, std::optional<int>>> cases = {
        {L"USB Serial Device (COM12)", 12}, {L"x (COM0)", 0},
        {L"(COM3)", std::nullopt},          {L"Arduino (COM3) left", std::nullopt},
        {L"Arduino (COM)", std::nullopt},   {L"Arduino (COM99999999999)", std::nullopt},
        {L"Arduino COM5", std::nullopt},
    };
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(text(name));
        EXPECT_EQ(portNumberFromFriendlyName(name), number);
    }
}

TEST_F(Enumerator, AnEmulatedPortShadowsTheRealPortOfItsNumber)
{
    // A pseudo-terminal gives number 63 a device that can really be opened, which the last check
    // of this test needs.
    testing::PtyPeer peer;
    m_settings.mapPort(63, peer.slavePath());
    auto& enumerator = SerialPortEnumerator::instance();
    enumerator.registerMockPort({63, L"3D MORVANE", L"Bus does not matter"}, scriptedFactory());

    const auto ports = enumerator.availablePorts();
    // The shadowing concerns createPort alone: the list still holds both ports with number 63.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(text(ports[0].friendlyName), "3D MORVANE"); // emulated ports come first
    EXPECT_EQ(ports[1].portNumber, 63);

    const auto options = testing::controlUnitOptions();
    const auto emulated = enumerator.createPort(
        63, options, [](const std::string&) {}, [] {});
    // Both kinds come back as the same interface, so the concrete type tells which one was built.
    EXPECT_NE(dynamic_cast<ScriptedEmulatorPort*>(emulated.get()), nullptr);

    enumerator.unregisterAllMockPorts();
    // With the emulated port gone the mapping is all that is left, and the same number now leads
    // to the real port.
    EXPECT_EQ(enumerator.availablePorts().size(), 1u);
    const auto real = enumerator.createPort(
        63, options, [](const std::string&) {}, [] {});
    EXPECT_NE(dynamic_cast<SerialPort*>(real.get()), nullptr);
    EXPECT_TRUE(real->open());
}

TEST_F(Enumerator, AnEmulatedPortUnregisteredByItsNumberMakesWayForTheNextOne)
{
    auto& enumerator = SerialPortEnumerator::instance();
    bool earlierBuilt = false;
    // Builds nothing and only notes the call. A null result from createPort together with the flag
    // proves that this factory was the one asked.
    const SerialPortFactory earlier = [&earlierBuilt](const SerialPortOptions&, const LineHandler&,
                                                      const LossHandler&) {
        earlierBuilt = true;
        return std::unique_ptr<ISerialPort>();
    };
    enumerator.registerMockPort({63, L"3D MORVANE", L"Bus does not matter"}, earlier);
    enumerator.registerMockPort({99, L"Fake", L""}, scriptedFactory());
    // Registered again, the first registration stays the port.
    enumerator.registerMockPort({63, L"3D MORVANE later", L"Bus does not matter"}, scriptedFactory());
    const auto options = testing::controlUnitOptions();
    EXPECT_EQ(enumerator.createPort(
                  63, options, [](const std::string&) {}, [] {}),
              nullptr);
    EXPECT_TRUE(earlierBuilt);

    // Cleared so that the last check can show that the unregistered factory is not called again.
    earlierBuilt = false;
    enumerator.unregisterMockPort(63);
    enumerator.registerMockPort({63, L"3D MORVANE later", L"Bus does not matter"}, scriptedFactory());
    std::vector<std::string> names;
    for (const auto& port : enumerator.availablePorts())
        names.push_back(std::to_string(port.portNumber) + " " + text(port.friendlyName));
    // The order is that of registration: 99 kept its place and 63, registered anew, went to the
    // end. The refused second registration has left no extra entry.
    EXPECT_EQ(names, (std::vector<std::string>{"99 Fake", "63 3D MORVANE later"}));
    const auto port = enumerator.createPort(
        63, options, [](const std::string&) {}, [] {});
    EXPECT_NE(dynamic_cast<ScriptedEmulatorPort*>(port.get()), nullptr);
    EXPECT_FALSE(earlierBuilt);
}

TEST_F(Enumerator, SimulatesTheLossOfTheLastPortOfAModule)
{
    auto& enumerator = SerialPortEnumerator::instance();
    enumerator.unregisterAllMockPorts();
    {
        zv::test::LogCapture log;
        // Camera appears in the message as its numeric value, 2.
        simulateDisconnection(ModuleType::Camera);
        EXPECT_TRUE(log.contains("Could not execute disconnection. No device ever registered a module of type 2",
                                 spdlog::level::err));
    }
    enumerator.registerMockPort({99, L"Fake", L""}, scriptedFactory());
    int first = 0;
    int second = 0;
    std::thread::id caller;
    const auto options = testing::stageOptions();
    // Both ports have to stay alive until the loss is simulated. No line handler is given, as no
    // line is expected.
    const auto one = enumerator.createPort(99, options, nullptr, [&] { ++first; });
    const auto two = enumerator.createPort(99, options, nullptr, [&] {
        ++second;
        caller = std::this_thread::get_id();
    });
    // Only the port created last for the module is told, so the first counter stays at zero. The
    // loss handler runs inside this call on the calling thread, which is why plain variables
    // without a lock are enough here.
    simulateDisconnection(ModuleType::Stage);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
}

TEST(EnumeratorInstance, ATestEnumeratorCannotReplaceTheDefaultOne)
{
    // The instance is settled once per process, so this body needs one in which no other test has
    // touched it.
    if (!zv::test::inFreshProcess())
        return;
    SerialPortEnumerator& standard = SerialPortEnumerator::instance();
    EXPECT_EQ(&SerialPortEnumerator::instance(), &standard);
    // May be a local, since the refused setInstance must not keep a reference to it; the last
    // check confirms that the default one is still in place.
    SerialPortEnumerator mine;
    try {
        SerialPortEnumerator::setInstance(mine);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "You're trying to register a test SerialPortEnumerator when the default one was "
                                   "already created");
    }
    EXPECT_EQ(&SerialPortEnumerator::instance(), &standard);
}

TEST(EnumeratorInstance, ATestEnumeratorInstalledFirstIsTheInstance)
{
    if (!zv::test::inFreshProcess())
        return;
    // Static because the enumerator stays the instance for the rest of the process, beyond the end
    // of this function.
    static SerialPortEnumerator mine;
    SerialPortEnumerator::setInstance(mine);
    SerialPortEnumerator::setInstance(mine); // the same one again changes nothing
    EXPECT_EQ(&SerialPortEnumerator::instance(), &mine);
}

TEST(GlobalInstance, CreatesOnceFromAnyThread)
{
    GlobalInstance<int> holder;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The joins below make the values visible to this thread.
    std::vector<int*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            seen[i] = &holder.get([&] {
                // Atomic so that the count would still be right if several threads ran the creator
                // at once.
                ++created;
                return std::make_unique<int>(5);
            });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(created, 1);
    for (int* p : seen)
        EXPECT_EQ(p, seen[0]);
    // Once an object exists, a different one must be refused, even though the holder created the
    // first itself.
    int other = 0;
    EXPECT_THROW(holder.set(other, "Other"), std::logic_error);
}

} // namespace
} // namespace zv::devices
