#include "hardware/control/LinkTransactions.h"

#include "hardware/GenericDevice.h"
#include "hardware/control/ControlCommandTable.h"
#include "hardware/control/ZVControlInfoStore.h"
#include "hardware/control/ZVControlLaser.h"

#include <logging/Logger.h>

#include <cctype>
#include <charconv>
#include <random>
#include <regex>
#include <stdexcept>
#include <utility>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

template <class T>
bool parseDecimal(const std::string& text, T& value)
{
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && next == end;
}

enum class Field
{
    Firmware,
    Revision,
    Resistance,
    Modulation,
    AutofocusResistance,
    Serial,
    Model,
};

// Every field fits a short line; the standard expressions recurse once per character and would
// exhaust the stack on the longest lines the port delivers.
constexpr std::size_t LONGEST_FIELD_LINE = 256;
// A block has about ten fields. Beyond these bounds the peer is not a unit greeting us, and
// collecting on would grow for as long as it talks.
constexpr std::size_t MOST_WELCOME_LINES = 64;
constexpr std::size_t MOST_WELCOME_BYTES = 8 * 1024;

struct FieldPattern
{
    Field field;
    std::regex pattern;
};

const std::vector<FieldPattern>& fieldPatterns()
{
    static const std::vector<FieldPattern> patterns = {
        {Field::Firmware, std::regex("FW (\\d+[.]\\d+[.]\\d+)")},
        {Field::Revision, std::regex("EV (\\d+)")},
        {Field::Resistance, std::regex("LR (\\d+)")},
        {Field::Modulation, std::regex("LM (\\d+)")},
        {Field::AutofocusResistance, std::regex("AF (\\d+)")},
        {Field::Serial, std::regex("SN (.{23})")},
        {Field::Model, std::regex("CM (.+)")},
    };
    return patterns;
}

} // namespace

std::string drawHandshakeToken()
{
    // uniform_int_distribution draws without modulo bias.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::string token;
    for (int i = 0; i < 4; ++i)
        token += static_cast<char>(letter(generator));
    return token;
}

Handshake::Handshake() : ReplyTransaction(true)
{
    m_timeoutMs = 500;
    m_stream << controlWords(ControlCommandId::Handshake) << ' ' << drawHandshakeToken();
}

TransactionResult Handshake::onReply(const std::string& line)
{
    return line == command() ? TransactionResult::Done : TransactionResult::Resend;
}

ZVSynchronise::ZVSynchronise(std::int64_t timeoutMs, std::function<void()> callback)
    : ReplyTransaction(true), m_callback(std::move(callback))
{
    m_timeoutMs = timeoutMs;
    m_stream << controlWords(ControlCommandId::Handshake) << ' ' << drawHandshakeToken();
    log()->trace("{}:{} Request synchronisation {} in the next {}ms", ZV_HERE, m_stream.str(), timeoutMs);
}

TransactionResult ZVSynchronise::onReply(const std::string& line)
{
    if (line != command())
        return TransactionResult::NotMine;
    if (m_callback)
        m_callback();
    return TransactionResult::Done;
}

DeviceInfo::DeviceInfo(GenericDevice& device, ZVControlInfoStore& info, ZVControlLaser& laser)
    : ReplyTransaction(true), m_device(device), m_info(info), m_laser(laser)
{
    m_timeoutMs = 2000;
    m_stream << controlWords(ControlCommandId::Welcome);
}

TransactionResult DeviceInfo::onReply(const std::string& line)
{
    if (!m_begun) {
        if (line != "WBEG")
            return TransactionResult::Resend;
        m_begun = true;
        return TransactionResult::Continue;
    }
    if (line != "WEND") {
        if (++m_lineCount > MOST_WELCOME_LINES) {
            log()->error("{}:{} Welcome block without WEND after {} lines", ZV_HERE, MOST_WELCOME_LINES);
            return TransactionResult::Fail;
        }
        // Too long for any field: ignored like a line that matches none, so not kept.
        if (line.size() > LONGEST_FIELD_LINE)
            return TransactionResult::Continue;
        m_bytes += line.size();
        if (m_bytes > MOST_WELCOME_BYTES) {
            log()->error("{}:{} Welcome block without WEND after {} bytes", ZV_HERE, MOST_WELCOME_BYTES);
            return TransactionResult::Fail;
        }
        m_lines.push_back(line);
        return TransactionResult::Continue;
    }
    // The fields the block lacks keep what the unit reported before; the record is published
    // whole, before the device learns it is initialised.
    ZVControlInfo identity = m_info.get();
    for (const auto& collected : m_lines)
        apply(collected, identity);
    m_info.set(std::move(identity));
    emit m_device.initialised();
    return TransactionResult::Done;
}

void DeviceInfo::apply(const std::string& line, ZVControlInfo& identity)
{
    for (const auto& [field, pattern] : fieldPatterns()) {
        std::smatch match;
        if (!std::regex_match(line, match, pattern))
            continue;
        const auto value = match[1].str();
        // A number beyond its field is a damaged line: it is ignored like any line that matches
        // nothing, rather than failing the connection.
        const auto outOfRange = [&] { log()->warn("{}:{} Welcome block value out of range: {}", ZV_HERE, line); };
        std::uint32_t number = 0;
        switch (field) {
        case Field::Firmware:
            try {
                identity.firmwareVersion = VersionNumber::fromFullString(value);
            } catch (const std::runtime_error&) {
                outOfRange();
                return;
            }
            log()->debug("{}:{} Firmware version:     {}", ZV_HERE, value);
            break;
        case Field::Revision: {
            std::int32_t revision = 0;
            if (!parseDecimal(value, revision))
                return outOfRange();
            identity.electronicsRevision = revision;
            log()->debug("{}:{} Electronics revision: {}", ZV_HERE, revision);
            break;
        }
        case Field::Resistance:
            if (!parseDecimal(value, number))
                return outOfRange();
            m_laser.storeResistance(number);
            log()->debug("{}:{} Laser resistance:     {}", ZV_HERE, number);
            break;
        case Field::Modulation:
            if (!parseDecimal(value, number))
                return outOfRange();
            m_laser.storeModulation(number);
            log()->debug("{}:{} Laser modulation:     {}", ZV_HERE, number);
            break;
        case Field::AutofocusResistance:
            if (!parseDecimal(value, number))
                return outOfRange();
            m_laser.storeAutofocusResistance(number);
            log()->debug("{}:{} AF Laser resistance:  {}", ZV_HERE, number);
            break;
        case Field::Serial: {
            std::string serial = value;
            for (auto& c : serial)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            identity.serialNumber = serial;
            log()->debug("{}:{} Serial number:        {}", ZV_HERE, serial);
            break;
        }
        case Field::Model:
            identity.modelId = value;
            identity.model = modelFromId(value);
            log()->debug("{}:{} Model:                {}", ZV_HERE, value);
            break;
        }
        return;
    }
}

SendPing::SendPing(std::int64_t timeoutMs) : ReplyTransaction(true)
{
    m_timeoutMs = timeoutMs;
    m_stream << controlWords(ControlCommandId::Ping);
}

TransactionResult SendPing::onReply(const std::string& line)
{
    return line == "ZV_PING" ? TransactionResult::Done : TransactionResult::NotMine;
}

TransactionResult SendPing::onTimeout()
{
    ++m_missed;
    if (m_missed == 1)
        log()->trace("{}:{} 1 missed ping.", ZV_HERE);
    else if (m_missed < 5)
        log()->debug("{}:{} {} missed pings.", ZV_HERE, m_missed);
    else
        log()->warn("{}:{} {} missed pings.", ZV_HERE, m_missed);
    return m_missed < 10 ? TransactionResult::Resend : TransactionResult::Fail;
}

} // namespace zv::devices
