#include "ControlUnitTestbed.h"

#include <hardware/Disconnection.h>
#include <hardware/control/LinkTransactions.h>
#include <hardware/control/ZVControlArm.h>
#include <hardware/control/ZVControlExtra.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlLaser.h>

#include <definitions/microscope/Configuration.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::ControlUnitTestbed;

class ControlExtra : public ::testing::Test
{
protected:
    explicit ControlExtra(testing::ControlUnitEmulator::Answer answer = testing::unitAnswers) : m_bed(std::move(answer))
    {
        m_arm.reset();
        m_info.modify([&](ZVControlInfo& info) { info.electronicsRevision = 2; });
    }

    ControlUnitTestbed m_bed;
    Configuration m_configuration;
    ZVControlInfoStore m_info;
    ZVControlArm m_arm{m_bed.device(), m_bed.events()};
    ZVControlLaser m_laser{m_bed.device(), m_info, m_bed.events()};
    ZVControlExtra m_extra{m_bed.device(), m_configuration, m_info, m_laser, m_arm};
};

TEST_F(ControlExtra, CommandLines)
{
    m_extra.whiteLightBurst();
    m_extra.setSerialNumber(1, 2, 3, 4, 5, 6, 7, 8, false);
    m_extra.setElectronicsRevision(3, 0, -1, false);
    m_extra.setModel("ZV-K4");
    m_extra.sendRaw("ANY THING");
    EXPECT_EQ(m_bed.written(5), (std::vector<std::string>{"WL BURST", "SN SET 1 2 3 4 5 6 7 8BSN", "EREV SET 3 0 -1",
                                                          "ZVMODEL SET ZV-K4", "ANY THING"}));
}

TEST_F(ControlExtra, IdentitySettingsMayBeForcedPastANotReadyDevice)
{
    m_bed.device().readyFlag = false;
    EXPECT_THROW(m_extra.setSerialNumber(1, 2, 3, 4, 5, 6, 7, 8, false), Disconnection);
    EXPECT_THROW(m_extra.whiteLightBurst(), Disconnection);
    m_extra.setSerialNumber(1, 2, 3, 4, 5, 6, 7, 8, true);
    m_extra.setElectronicsRevision(2, 0, 0, true);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"SN SET 1 2 3 4 5 6 7 8BSN", "EREV SET 2 0 0"}));
}

TEST_F(ControlExtra, LineEndsAreRefused)
{
    for (const std::string text : {"A\nB", "A\rB", "A\r\n", "\n"}) {
        SCOPED_TRACE(text);
        test::expectLoggedThrow<zv::InvalidArgument>([&] { m_extra.sendRaw(text); },
                                                     "A raw command cannot hold a line end");
        test::expectLoggedThrow<zv::InvalidArgument>([&] { m_extra.setModel(text); },
                                                     "A raw command cannot hold a line end");
    }
    m_extra.sendRaw("LAST");
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"LAST"});
}

TEST_F(ControlExtra, ParkPositionWithinOneTurn)
{
    test::expectLoggedThrow<zv::LogicError>([&] { m_extra.setParkPosition(3200); }, "Out of bounds");
    test::expectLoggedThrow<zv::LogicError>([&] { m_extra.setParkPosition(-1); }, "Out of bounds");
    EXPECT_EQ(m_extra.parkPosition(), 200);
    m_extra.setParkPosition(3199);
    m_extra.setParkPosition(500);
    EXPECT_EQ(m_extra.parkPosition(), 500);
    EXPECT_EQ(m_configuration.control.parkPos, 500);
    // The arm keeps its own copy until the configuration is applied again.
    m_arm.rotate(1.0);
    m_arm.moveRelativeToPark(0);
    EXPECT_EQ(m_bed.written(4),
              (std::vector<std::string>{"PK SET 3199", "PK SET 500", "MOT FREE 1 3355", "MOT HOME 1 200"}));
}

TEST_F(ControlExtra, ForwardsToTheLaserAndTheArm)
{
    test::LogCapture log;
    m_extra.setArmRotationSpeed(-1);
    EXPECT_TRUE(log.contains("MOT FREE command out of range: 4294967295", spdlog::level::warn));
    m_laser.setLaser(1);
    m_extra.setLaserResistance(100);
    m_extra.setLaserModulation(127);
    EXPECT_EQ(m_extra.laserModulation(), 127u);
    EXPECT_THROW(m_extra.setAutofocusLaserResistance(9), zv::RuntimeError); // the default model has none
    m_extra.setArmRotationSpeed(10);
    EXPECT_EQ(m_bed.written(4),
              (std::vector<std::string>{"LSR RI 1", "LSR RI RES SET 100", "LSR RI MOD SET 127", "MOT FREE 1 10"}));
}

TEST_F(ControlExtra, SkippingOptionalReplies)
{
    EXPECT_FALSE(m_extra.skipOptionalReplies());
    m_extra.setSkipOptionalReplies(true);
    EXPECT_TRUE(m_extra.skipOptionalReplies());
    EXPECT_TRUE(m_bed.device().skipOptionalReplies());
}

TEST_F(ControlExtra, SynchronisationReturnsOnTheEcho)
{
    m_extra.waitForSynchroniseInit();
    const auto lines = m_bed.written(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("HS ", 0), 0u);
}

// The serial device judges the transaction before send returns: the echo is there before the
// waiting loop starts.
class EchoingDevice : public testing::ControlTestDevice
{
public:
    enum class Mode
    {
        EchoAtOnce,
        Keep, // holds the transaction and never answers it
    };

    explicit EchoingDevice(Mode mode) : ControlTestDevice(-1), m_mode(mode) {}

    void send(std::unique_ptr<SerialTransaction> transaction, bool) override
    {
        if (m_mode == Mode::EchoAtOnce)
            transaction->onReply(transaction->command());
        else
            m_kept = std::move(transaction);
    }

private:
    Mode m_mode;
    std::unique_ptr<SerialTransaction> m_kept;
};

TEST(ControlExtraSynchronisation, EchoBeforeTheLoopStartsIsNotLost)
{
    EchoingDevice device(EchoingDevice::Mode::EchoAtOnce);
    Configuration configuration;
    ZVControlInfoStore info;
    ZVControlDeviceEvents events;
    ZVControlArm arm(device, events);
    ZVControlLaser laser(device, info, events);
    ZVControlExtra extra(device, configuration, info, laser, arm);
    EXPECT_NO_THROW(extra.waitForSynchroniseInit());
}

TEST(ControlExtraSynchronisation, AnUnansweredTransactionThatStaysEndsAfterItsWait)
{
    EchoingDevice device(EchoingDevice::Mode::Keep);
    Configuration configuration;
    ZVControlInfoStore info;
    ZVControlDeviceEvents events;
    ZVControlArm arm(device, events);
    ZVControlLaser laser(device, info, events);
    ZVControlExtra extra(device, configuration, info, laser, arm);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(extra.waitForSynchroniseInit(), Disconnection);
    EXPECT_GE(std::chrono::steady_clock::now() - start, ZVControlExtra::SYNCHRONISE_WAIT);
}

std::vector<std::string> silentUnit(const std::string& command)
{
    if (command.rfind("HS ", 0) == 0)
        return {};
    return testing::unitAnswers(command);
}

class ControlExtraSilentUnit : public ControlExtra
{
protected:
    ControlExtraSilentUnit() : ControlExtra(silentUnit) {}
};

TEST_F(ControlExtraSilentUnit, SynchronisationThrowsWhenTheUnitNeverAnswers)
{
    EXPECT_THROW(m_extra.waitForSynchroniseInit(), Disconnection);
    const auto lines = m_bed.written(4);
    ASSERT_EQ(lines.size(), 4u); // written, then resent three times
    EXPECT_EQ(lines[3], lines[0]);
}

TEST_F(ControlExtraSilentUnit, SynchronisationThatCannotBeQueuedThrowsAtOnce)
{
    m_bed.device().stop(); // the worker and the port are gone: even a forced send is refused
    EXPECT_THROW(m_extra.waitForSynchroniseInit(), Disconnection);
}

} // namespace
} // namespace zv::devices
