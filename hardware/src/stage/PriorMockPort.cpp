#include "hardware/stage/PriorMockPort.h"

#include "hardware/LogAndThrow.h"
#include "hardware/factory/MockStagePortController.h"

#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/tokenizer.hpp>

#include <cmath>
#include <cstdlib>

namespace zv::devices {

namespace {

constexpr double MICROMETRES = 1e6;
constexpr double TENTHS_OF_MICROMETRES = 1e7;
// Commands are short; a longer line matches no entry without reaching the expressions.
constexpr std::size_t LONGEST_COMMAND = 256;

// A piece read by its leading digits (an optional sign, then digits); none reads as 0.
long long leadingInteger(const std::string& piece)
{
    return std::strtoll(piece.c_str(), nullptr, 10);
}

std::vector<long long> numbers(const std::string& argument)
{
    const boost::char_separator<char> separators(", \t;.");
    const boost::tokenizer<boost::char_separator<char>> pieces(argument, separators);
    std::vector<long long> values;
    for (const auto& piece : pieces)
        values.push_back(leadingInteger(piece));
    return values;
}

std::string wire(double metres, double factor)
{
    return std::to_string(std::llround(metres * factor));
}

} // namespace

PriorMockPort::PriorMockPort(std::shared_ptr<MockStagePortController> controller, const OnOpen& onOpen,
                             const LineHandler& messageHandler, const LossHandler& disconnection)
    : MockSerialPort(controller, onOpen, messageHandler, disconnection), m_stage(std::move(controller))
{
    using Lines = std::vector<std::string>;
    const auto fixed = [](Lines lines) { return [lines](const std::smatch&) { return lines; }; };
    m_table = {
        {std::regex("^SERIAL$"), fixed({"1234567890"})},
        {std::regex("^VERSION$"), fixed({"999"})},
        {std::regex("^\\?$"), fixed({"STAGE = XY", "FOCUS = Z", "END"})},
        {std::regex("^\\$$"), [this](const std::smatch&) { return Lines{m_stage->isMoving() ? "1" : "0"}; }},
        {std::regex("^P$"),
         [this](const std::smatch&) {
             const Position at = m_stage->currentPosition();
             return Lines{wire(at.coord(Axis::Y).count(), MICROMETRES) + ","
                          + wire(at.coord(Axis::X).count(), MICROMETRES) + ","
                          + wire(at.coord(Axis::Z).count(), TENTHS_OF_MICROMETRES)};
         }},
        {std::regex("^G([RXYZ])? (.+)$"), [this](const std::smatch& match) { return move(match); }},
        {std::regex("^SIS$"),
         [this](const std::smatch&) {
             m_stage->startMovement(Position());
             return Lines{"R"};
         }},
        {std::regex("^VS (.+)$"),
         [this](const std::smatch& match) {
             const auto values = numbers(match[1].str());
             if (values.size() < 2)
                 return Lines{"E"};
             m_stage->setMoveAtSpeed(Position(Distance(static_cast<double>(values[1]) / 1000.0),
                                              Distance(static_cast<double>(values[0]) / 1000.0), Distance(0.0)));
             return Lines{"R"};
         }},
        {std::regex("^I$"),
         [this](const std::smatch&) {
             m_stage->stopMovement();
             return Lines{"R"};
         }},
        {std::regex("^SWL[CHL] [XYZ]$"), fixed({"0"})},
        {std::regex("^P[XYZ] \\d+$"), fixed({"0"})},
        {std::regex("^BL[SZ]H (0|1,\\d+)$"), fixed({"0"})},
        {std::regex("^COMP [01]$"), fixed({"0"})},
        {std::regex("^CURRENT [123] \\d+ \\d+ \\d+$"), fixed({"0"})},
    };
}

PriorMockPort::~PriorMockPort() = default;

std::vector<std::string> PriorMockPort::move(const std::smatch& match)
{
    Position target = m_stage->targetPosition();
    const std::string kind = match[1].str();
    const std::string argument = match[2].str();
    if (kind.empty() || kind == "R") {
        const auto values = numbers(argument);
        // The driver always sends two or three numbers; fewer is answered as an error.
        if (values.size() < 2)
            return {"E"};
        const bool relative = kind == "R";
        const auto set = [&](Axis axis, double value) {
            target.setAxis(axis, Distance(relative ? target.coord(axis).count() + value : value));
        };
        set(Axis::X, static_cast<double>(values[1]) / MICROMETRES);
        set(Axis::Y, static_cast<double>(values[0]) / MICROMETRES);
        if (values.size() == 3)
            set(Axis::Z, static_cast<double>(values[2]) / TENTHS_OF_MICROMETRES);
    } else {
        const double value = static_cast<double>(leadingInteger(argument));
        if (kind == "X")
            target.setAxis(Axis::Y, Distance(value / MICROMETRES));
        else if (kind == "Y")
            target.setAxis(Axis::X, Distance(value / MICROMETRES));
        else
            target.setAxis(Axis::Z, Distance(value / TENTHS_OF_MICROMETRES));
    }
    m_stage->startMovement(target);
    return {"R"};
}

void PriorMockPort::handleCommand(const std::string& command)
{
    zv::preciseSleep(static_cast<double>(m_stage->commandLag().count()));
    if (command.size() <= LONGEST_COMMAND) {
        for (const auto& [expression, handler] : m_table) {
            std::smatch match;
            if (!std::regex_match(command, match, expression))
                continue;
            for (const auto& line : handler(match))
                sendToHost(line);
            return;
        }
    }
    const std::string message = "message " + command + " didn't match any supported command!";
    hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, message);
}

} // namespace zv::devices
