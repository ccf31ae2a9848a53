#include "ControlUnitTestbed.h"

#include <hardware/control/ControlCommands.h>
#include <hardware/control/ControlReplyHandlers.h>
#include <hardware/control/LinkTransactions.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlLaser.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/ScriptedDevice.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Result = TransactionResult;
using testing::ControlUnitTestbed;
using testing::HardwareLogLevel;

TEST(ControlLink, HandshakeTokensAreFourUpperCaseLetters)
{
    const std::regex form("HS [A-Z]{4}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        Handshake handshake;
        ASSERT_TRUE(std::regex_match(handshake.command(), form)) << handshake.command();
        seen.insert(handshake.command());
    }
    EXPECT_GT(seen.size(), 150u); // drawn anew for every object
    ZVSynchronise synchronise(10, nullptr);
    EXPECT_TRUE(std::regex_match(synchronise.command(), form));
}

TEST(ControlLink, HandshakeCompletesOnItsEchoAndResendsTheSameLineOtherwise)
{
    Handshake handshake;
    const auto line = handshake.command();
    EXPECT_EQ(handshake.timeout(), 500ms);
    EXPECT_EQ(handshake.maxResends(), 3);
    EXPECT_FALSE(handshake.replyOptional());
    EXPECT_EQ(handshake.onTimeout(), Result::Resend);
    EXPECT_EQ(handshake.onReply(line == "HS AAAA" ? "HS BBBB" : "HS AAAA"), Result::Resend);
    EXPECT_EQ(handshake.onReply("READY"), Result::Resend);
    EXPECT_EQ(handshake.command(), line);
    EXPECT_EQ(handshake.onReply(line), Result::Done);
}

TEST(ControlLink, SynchronisationRunsItsCallbackOnItsEchoOnly)
{
    HardwareLogLevel trace(spdlog::level::trace);
    test::LogCapture log;
    int calls = 0;
    ZVSynchronise synchronise(300, [&] { ++calls; });
    EXPECT_TRUE(
        log.contains("Request synchronisation " + synchronise.command() + " in the next 300ms", spdlog::level::trace));
    EXPECT_EQ(synchronise.timeout(), 300ms);
    EXPECT_EQ(synchronise.maxResends(), 3);
    EXPECT_FALSE(synchronise.replyOptional());
    EXPECT_EQ(synchronise.onTimeout(), Result::Resend);
    EXPECT_EQ(synchronise.onReply("OK"), Result::NotMine);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(synchronise.onReply(synchronise.command()), Result::Done);
    EXPECT_EQ(calls, 1);
}

TEST(ControlLink, PingCountsMissedAnswersLouderAsTheyAddUp)
{
    HardwareLogLevel trace(spdlog::level::trace);
    SendPing ping(250);
    EXPECT_EQ(ping.command(), "PINGHOST");
    EXPECT_EQ(ping.timeout(), 250ms);
    EXPECT_EQ(ping.maxResends(), 10);
    EXPECT_FALSE(ping.replyOptional());
    EXPECT_EQ(ping.onReply("OK"), Result::NotMine);
    for (int missed = 1; missed <= 10; ++missed) {
        SCOPED_TRACE(missed);
        test::LogCapture log;
        EXPECT_EQ(ping.onTimeout(), missed < 10 ? Result::Resend : Result::Fail);
        const auto level = missed == 1 ? spdlog::level::trace : missed < 5 ? spdlog::level::debug : spdlog::level::warn;
        const auto text = missed == 1 ? std::string("1 missed ping.") : std::to_string(missed) + " missed pings.";
        EXPECT_TRUE(log.contains(text, level));
    }
    EXPECT_EQ(SendPing(250).onReply("ZV_PING"), Result::Done);
}

class WelcomeBlock : public ::testing::Test
{
protected:
    WelcomeBlock()
    {
        QObject::connect(&m_device, &GenericDevice::initialised, [this] { ++m_initialised; });
    }

    // Feeds WBEG, the lines and WEND to a fresh transaction.
    void read(const std::vector<std::string>& lines)
    {
        DeviceInfo info(m_device, m_info, m_laser);
        ASSERT_EQ(info.onReply("WBEG"), Result::Continue);
        for (const auto& line : lines)
            ASSERT_EQ(info.onReply(line), Result::Continue);
        ASSERT_EQ(info.onReply("WEND"), Result::Done);
    }

    testing::ScriptedDevice m_device;
    ControlUnitTestbed m_bed;
    ZVControlInfoStore m_info;
    ZVControlLaser m_laser{m_bed.device(), m_info, m_bed.events()};
    int m_initialised = 0;
};

TEST_F(WelcomeBlock, FillsTheIdentityAndTheLaserValues)
{
    DeviceInfo info(m_device, m_info, m_laser);
    EXPECT_EQ(info.command(), "REQWM");
    EXPECT_EQ(info.timeout(), 2000ms);
    EXPECT_EQ(info.maxResends(), 3);
    EXPECT_FALSE(info.replyOptional());
    EXPECT_EQ(info.onTimeout(), Result::Fail);

    HardwareLogLevel debug(spdlog::level::debug);
    test::LogCapture log;
    read({"FW 1.6.141", "EV 02", "LR 126", "LM 64", "AF 33", "SN ab-cd-ef-gh-ij-kl-mn-op", "CM ZV-K4", "XX 1"});
    EXPECT_EQ(m_initialised, 1);
    EXPECT_EQ(m_info.get().firmwareVersion, VersionNumber(1, 6, 141, 0));
    EXPECT_EQ(m_info.get().electronicsRevision, 2);
    EXPECT_EQ(m_info.get().serialNumber, "AB-CD-EF-GH-IJ-KL-MN-OP");
    EXPECT_EQ(m_info.get().modelId, "ZV-K4");
    EXPECT_EQ(m_info.get().model, ZvModel::ZVK4);
    EXPECT_EQ(m_laser.resistance(), 126u);
    EXPECT_EQ(m_laser.storedResistance(), 126u);
    EXPECT_EQ(m_laser.modulation(), 64u);
    EXPECT_EQ(m_laser.autofocusResistance(), 33u);
    EXPECT_TRUE(log.contains("Firmware version:     1.6.141", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Serial number:        AB-CD-EF-GH-IJ-KL-MN-OP", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Model:                ZV-K4", spdlog::level::debug));
}

TEST_F(WelcomeBlock, MalformedFieldsLeaveThePreviousValues)
{
    read({"FW 1.6.141", "EV 3", "SN AB-CD-EF-GH-IJ-KL-MN-OP", "LR 5"});
    const std::vector<std::string> ignored = {
        "SN AB-CD-EF-GH-IJ-KL-MN-O",   // 22 characters
        "SN AB-CD-EF-GH-IJ-KL-MN-OPQ", // 24
        "FW 2.0",
        "FW 2.0.0.1",
        "FW 99999999999.0.0", // beyond a version part
        "EV 2147483648",      // beyond 32 bits
        "EV -1",
        "LR 4294967296",
        "EV  4",
        "LR 6 ",
        "CM " + std::string(65536, 'x'), // the longest line the port delivers
    };
    for (const auto& line : ignored) {
        SCOPED_TRACE(line);
        read({line});
        EXPECT_EQ(m_info.get().firmwareVersion, VersionNumber(1, 6, 141, 0));
        EXPECT_EQ(m_info.get().electronicsRevision, 3);
        EXPECT_EQ(m_info.get().serialNumber, "AB-CD-EF-GH-IJ-KL-MN-OP");
        EXPECT_EQ(m_laser.resistance(), 5u);
        EXPECT_EQ(m_info.get().modelId, "");
    }
    // A key given twice: the later line wins. An unknown model is kept as text, with model 6.
    read({"EV 4", "EV 5", "CM NOPE"});
    EXPECT_EQ(m_info.get().electronicsRevision, 5);
    EXPECT_EQ(m_info.get().modelId, "NOPE");
    EXPECT_EQ(m_info.get().model, ZvModel::Unknown);
}

TEST_F(WelcomeBlock, ABlockPastItsBoundsFailsTheTransactionAndAppliesNothing)
{
    // Two fields (32 bytes), then the case's lines; at most 64 lines and 8 KiB of field lines.
    const auto block = [](std::size_t count, const std::string& line, const std::string& last = {}) {
        std::vector<std::string> lines{"SN AB-CD-EF-GH-IJ-KL-MN-OP", "LR 126"};
        lines.insert(lines.end(), count, line);
        if (!last.empty())
            lines.push_back(last);
        return lines;
    };
    const auto model = [](std::size_t size) { return "CM " + std::string(size - 3, 'm'); };
    const std::string unreadable(65536, 'x'); // too long for any field
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::size_t> failsAt; // the line answered by Fail; none: WEND completes
    };
    const std::vector<Case> cases{
        {"64 lines", block(62, "XX 1"), std::nullopt},
        {"65 lines", block(63, "XX 1"), 64},
        {"8 KiB of field lines", block(31, model(256), model(224)), std::nullopt},
        {"a byte past 8 KiB", block(31, model(256), model(225)), 33},
        {"64 lines with unreadable ones", block(62, unreadable), std::nullopt},
        {"65 lines with unreadable ones", block(63, unreadable), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_info.set({});
        m_laser.storeResistance(5);
        const int initialised = m_initialised;
        test::LogCapture log;
        DeviceInfo info(m_device, m_info, m_laser);
        ASSERT_EQ(info.onReply("WBEG"), Result::Continue);
        std::optional<std::size_t> failed;
        for (std::size_t i = 0; i < c.lines.size() && !failed; ++i) {
            const auto verdict = info.onReply(c.lines[i]);
            if (verdict == Result::Fail)
                failed = i;
            else
                ASSERT_EQ(verdict, Result::Continue) << i;
        }
        EXPECT_EQ(failed, c.failsAt);
        if (failed) {
            EXPECT_TRUE(log.contains("Welcome block without WEND after", spdlog::level::err));
        } else {
            ASSERT_EQ(info.onReply("WEND"), Result::Done);
        }
        EXPECT_EQ(m_initialised, initialised + (failed ? 0 : 1));
        EXPECT_EQ(m_info.get().serialNumber, failed ? "" : "AB-CD-EF-GH-IJ-KL-MN-OP");
        EXPECT_EQ(m_laser.resistance(), failed ? 5u : 126u);
    }
}

// The link set-up on the serial device, against a unit that greets with "READY" first.
TEST(ControlLinkOverSerialDevice, HandshakeAndWelcomeBlockWithAResendEach)
{
    std::atomic<int> handshakes{0};
    std::atomic<int> requests{0};
    ControlUnitTestbed bed([&](const std::string& command) -> std::vector<std::string> {
        if (command.rfind("HS ", 0) == 0)
            return {++handshakes == 1 ? "HS ZZZZ" : command}; // another token first
        if (command == "REQWM") {
            if (++requests == 1)
                return {"READY"};
            return {"WBEG", "EV 02", "SN mo-ck-mo-ck-mo-ck-mo-ck", "WEND"};
        }
        return testing::unitAnswers(command);
    });
    std::atomic<int> ready{0};
    std::atomic<int> initialised{0};
    bed.device().addHandler(std::make_unique<ReadyMessageReceived>([&] { ++ready; }));
    QObject::connect(&bed.device(), &GenericDevice::initialised, [&] { ++initialised; });
    ZVControlInfoStore info;
    ZVControlLaser laser(bed.device(), info, bed.events());

    auto handshake = std::make_unique<Handshake>();
    const auto line = handshake->command();
    bed.device().send(std::move(handshake), true);
    bed.device().send(std::make_unique<DeviceInfo>(bed.device(), info, laser), true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return initialised == 1; }));
    // A command that needed a resend is followed by a synchronisation of the control unit's device.
    const auto written = bed.written(6);
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 2), (std::vector<std::string>{line, line}));
    EXPECT_TRUE(std::regex_match(written[2], std::regex("HS [A-Z]{4}")));
    EXPECT_NE(written[2], line);
    EXPECT_EQ(std::vector<std::string>(written.begin() + 3, written.begin() + 5),
              (std::vector<std::string>{"REQWM", "REQWM"}));
    EXPECT_TRUE(std::regex_match(written[5], std::regex("HS [A-Z]{4}")));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(info.get().serialNumber, "MO-CK-MO-CK-MO-CK-MO-CK");
    EXPECT_EQ(info.get().electronicsRevision, 2);
    EXPECT_TRUE(bed.device().isReady());
}

TEST(ControlLinkOverSerialDevice, AWelcomeBlockThatGoesOnIsALossAndInitialisesNothing)
{
    // A peer past any unit's block: it would end it, but only after 200 lines.
    ControlUnitTestbed bed([&](const std::string& command) -> std::vector<std::string> {
        if (command == "REQWM") {
            std::vector<std::string> lines{"WBEG", "SN mo-ck-mo-ck-mo-ck-mo-ck"};
            lines.insert(lines.end(), 200, "EV 02");
            lines.push_back("WEND");
            return lines;
        }
        return testing::unitAnswers(command);
    });
    test::LogCapture log;
    std::atomic<int> initialised{0};
    std::atomic<bool> lost{false};
    QObject::connect(&bed.device(), &GenericDevice::initialised, [&] { ++initialised; });
    QObject::connect(&bed.device(), &GenericDevice::connectionLost, [&] { lost = true; });
    ZVControlInfoStore info;
    ZVControlLaser laser(bed.device(), info, bed.events());
    bed.device().send(std::make_unique<DeviceInfo>(bed.device(), info, laser), true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return lost.load(); }));
    EXPECT_TRUE(log.contains("Welcome block without WEND after 64 lines", spdlog::level::err));
    EXPECT_TRUE(log.contains("Control unit disconnected: \"REQWM\" failed on the line \"EV 02\"", spdlog::level::err));
    EXPECT_EQ(initialised, 0);
    EXPECT_EQ(info.get().serialNumber, "");
}

TEST(ControlLinkOverSerialDevice, NineMissedPingsThenAnAnswerCompleteTheTenthFails)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        std::atomic<int> pings{0};
        ControlUnitTestbed bed([&](const std::string& command) -> std::vector<std::string> {
            if (command == "PINGHOST")
                return ++pings == 10 && answered ? std::vector<std::string>{"ZV_PING"} : std::vector<std::string>{};
            return testing::unitAnswers(command);
        });
        std::atomic<bool> lost{false};
        QObject::connect(&bed.device(), &GenericDevice::connectionLost, [&] { lost = true; });
        bed.device().send(std::make_unique<SendPing>(20), false);
        bed.device().send(std::make_unique<SetWhiteLight>(true), true);
        if (answered) {
            // The resent ping is followed by a synchronisation, then the next command.
            const auto written = bed.written(12);
            ASSERT_EQ(written.size(), 12u);
            EXPECT_TRUE(std::regex_match(written[10], std::regex("HS [A-Z]{4}")));
            EXPECT_EQ(written.back(), "WL 1");
            EXPECT_EQ(pings, 10);
            EXPECT_FALSE(lost);
        } else {
            ASSERT_TRUE(testing::processEventsUntil([&] { return lost.load(); }));
            EXPECT_EQ(pings, 10);
        }
    }
}

} // namespace
} // namespace zv::devices
