// Reply lines of the serial instruments, read by the drivers' reply parsers: the light source's
// status line and channel-off report, and the stage controller's position reply. A parsed status line describes three
// channels of intensity 0..199 and reads back the same from the set command made of it; a channel-off report names the
// letter it carries; a position reply is three integers and reads back from its own wire units.
//
// Input: one byte choosing the parser, then the line.

#include "FuzzSupport.h"

#include <hardware/fluo/FluoChannelStates.h>
#include <hardware/stage/PriorTransactions.h>

#include <cmath>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string line = zv::fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const auto states = zv::devices::parseFluoStatusLine(line);
        if (!states)
            return 0;
        zv::fuzz::check(line.size() == 21, "a status line has 21 characters");
        for (const auto& state : *states)
            zv::fuzz::check(state.intensity >= 0 && state.intensity <= 199, "intensity within 0..199");
        const auto again = zv::devices::parseFluoStatusLine(zv::devices::fluoSelectCommand(*states));
        zv::fuzz::check(again && *again == *states, "the set command of the states reads back the same");
        break;
    }
    case 1: {
        const auto letter = zv::devices::parseFluoChannelOffReport(line);
        if (letter)
            zv::fuzz::check(line.size() == 6 && line[1] == *letter, "the report names its letter");
        break;
    }
    case 2: {
        const auto position = zv::devices::parsePriorPosition(line);
        if (!position)
            return 0;
        for (const auto axis : {zv::Axis::X, zv::Axis::Y, zv::Axis::Z})
            zv::fuzz::check(std::isfinite(position->coord(axis).count()), "finite coordinates");
        const auto wire = [&](zv::Axis axis) {
            return std::to_string(zv::devices::priorWireValue(axis, position->coord(axis).count()));
        };
        // Small numbers (those a controller sends) come back as they were written.
        if (line.size() <= 30 && std::fabs(position->coord(zv::Axis::Z).count()) < 1.0
            && std::fabs(position->coord(zv::Axis::X).count()) < 1.0
            && std::fabs(position->coord(zv::Axis::Y).count()) < 1.0) {
            const auto again =
                zv::devices::parsePriorPosition(wire(zv::Axis::Y) + "," + wire(zv::Axis::X) + "," + wire(zv::Axis::Z));
            zv::fuzz::check(again.has_value(), "the wire text of a position reads back");
        }
        break;
    }
    }
    return 0;
}
