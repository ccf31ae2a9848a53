/*
 * Translates the control unit's text commands into changes of the bench's state. The command table
 * finds the entry by its words, the text after them is read as numbers, and one switch writes the
 * fields. Single values keep their old setting when numbers are missing, apart from the arm's
 * rotation, whereas the table, the trajectory and the Fourier correction are cleared before they
 * are read anew.
 */
#include "hardware/testbench/OpticalBench.h"

#include "OpticalBench_P.h"

#include <hardware/control/ControlCommandTable.h>
#include <hardware/factory/MockStagePortController.h>

#include <cuda/Fft.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <definitions/microscope/Configuration.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace zv::devices::bench {

using namespace detail;

// False means that the words are not in the table. A known command gives true even if its numbers
// are missing or it leaves the light path alone.
bool OpticalBench::applyControlCommand(const std::string& command)
{
    const auto* entry = controlCommandByWords(command);
    if (entry == nullptr)
        return false;
    // The text after the command's words.
    const std::string rest = command.substr(entry->words.size());
    // Held to the end, so that state() cannot copy a command that is half applied, such as a
    // Fourier correction with its constant but no harmonics.
    std::lock_guard lock(d->mutex);
    auto& state = d->state;
    switch (entry->id) {
    case ControlCommandId::ArmRotation:
        // Without a number the fallback 0 stops the arm.
        state.armRotating = firstNumber(rest, 0.0) != 0.0;
        break;
    case ControlCommandId::ArmHome:
        state.armRotating = false;
        state.armPosition = firstNumber(rest, state.armPosition);
        break;
    case ControlCommandId::OpdHome:
        state.opdWire = firstNumber(rest, state.opdWire);
        break;
    case ControlCommandId::OpdMove: {
        const auto numbers = numbersOf(rest);
        if (!numbers.empty())
            state.opdWire = numbers.front();
        // After the wire position each mirror needs two more numbers: five numbers set the keys 1
        // and 2 and leave 3 as it was. A pair cut short is skipped.
        for (std::size_t mirror = 0; mirror < 3 && numbers.size() >= 3 + 2 * mirror; ++mirror)
            state.aux[static_cast<int>(mirror) + 1] = {numbers[1 + 2 * mirror], numbers[2 + 2 * mirror]};
        break;
    }
    case ControlCommandId::OpdTable: {
        // Entries of seven numbers: the wire position, then three mirror pairs.
        const auto numbers = numbersOf(rest);
        state.opdLutWire.clear();
        // Only the wire positions are kept. Sixteen numbers give two entries, read at 0 and 7, and
        // the last two numbers are dropped.
        for (std::size_t i = 0; i + 7 <= numbers.size(); i += 7)
            state.opdLutWire.push_back(numbers[i]);
        break;
    }
    case ControlCommandId::OpdTrajectory: {
        const auto numbers = numbersOf(rest);
        state.opdTrajectory.clear();
        // If a first number comes twice, the later pair wins; a single number at the end is
        // dropped.
        for (std::size_t i = 0; i + 2 <= numbers.size(); i += 2)
            state.opdTrajectory[static_cast<int>(numbers[i])] = static_cast<int>(numbers[i + 1]);
        break;
    }
    case ControlCommandId::MainMirror: {
        const auto numbers = numbersOf(rest);
        if (numbers.size() >= 2)
            state.tm1 = {numbers[0], numbers[1]};
        break;
    }
    case ControlCommandId::Fourier: {
        const auto numbers = numbersOf(rest);
        // Cleared before the numbers are checked, so a command that is too short leaves no
        // correction rather than the previous one.
        state.tm1FourierCos.clear();
        state.tm1FourierSin.clear();
        state.tm1FourierConstant = {0.0, 0.0};
        // The unit takes at most a few orders; anything else clears the correction.
        const bool plausible = !numbers.empty() && numbers[0] >= 1.0 && numbers[0] <= 16.0;
        // The count includes the constant: 3 means the constant and two harmonics, which takes 1 +
        // 4 * 2 + 2 = 11 numbers. The second harmonic's sine pair is then numbers[7] and [8], its
        // cosine pair [9] and [10].
        const auto terms = plausible ? static_cast<std::size_t>(numbers[0]) : 0;
        // The unit's order: the constant pair, then per harmonic its sine pair and its cosine pair.
        if (terms >= 1 && numbers.size() >= 1 + 4 * (terms - 1) + 2) {
            state.tm1FourierConstant = {numbers[1], numbers[2]};
            for (std::size_t k = 0; k + 1 < terms; ++k) {
                state.tm1FourierSin.push_back({numbers[3 + 4 * k], numbers[4 + 4 * k]});
                state.tm1FourierCos.push_back({numbers[5 + 4 * k], numbers[6 + 4 * k]});
            }
        }
        break;
    }
    case ControlCommandId::AuxMirror: {
        const auto numbers = numbersOf(rest);
        // The same map that OpdMove fills under the keys 1 to 3, so whichever command comes later
        // sets the mirror.
        if (numbers.size() >= 3)
            state.aux[static_cast<int>(numbers[0])] = {numbers[1], numbers[2]};
        break;
    }
    case ControlCommandId::ObstructedPosition: {
        const auto numbers = numbersOf(rest);
        // Obstructed positions are numbered from 1 on the wire, mirrors from 0.
        if (numbers.size() >= 3)
            state.auxObstructed[static_cast<int>(numbers[0]) - 1] = {numbers[1], numbers[2]};
        break;
    }
    case ControlCommandId::LaserOff:
    case ControlCommandId::LaserAfOn:
        // One laser at a time: the autofocus laser leaves the holograms dark.
        state.laserOn = false;
        break;
    case ControlCommandId::LaserRiOn:
        state.laserOn = true;
        break;
    case ControlCommandId::RiResistance:
    case ControlCommandId::RiResistanceTemporary: {
        // The refractive-index laser's resistance is its DAC value.
        const auto numbers = numbersOf(rest);
        // The last number is the value, whatever precedes it: "1 200" gives 200. The temporary
        // command is treated like the lasting one.
        if (!numbers.empty())
            state.dac = numbers.back();
        break;
    }
    case ControlCommandId::Beam: {
        // SET between spaces opens the beam, and its absence blocks it. The last three letters
        // choose the beam; with another ending neither changes.
        const bool on = command.find(" SET ") != std::string::npos;
        if (command.size() > 3 && command.compare(command.size() - 3, 3, "REF") == 0)
            state.referenceBlocked = !on;
        else if (command.size() > 3 && command.compare(command.size() - 3, 3, "OBJ") == 0)
            state.objectBlocked = !on;
        break;
    }
    case ControlCommandId::WhiteLight:
        // The text must match exactly, one space and one digit; anything else leaves the lamp as
        // it is.
        if (rest == " 1" || rest == " 0")
            state.whiteLight = rest == " 1";
        break;
    // The unit's other commands leave the light path as it is.
    case ControlCommandId::Handshake:
    // Listed one by one without a default, so that a compiler's switch warnings can point out a
    // new command id that is not handled here.
    case ControlCommandId::WhiteLightBurst:
    case ControlCommandId::ElectronicsRevision:
    case ControlCommandId::SerialNumber:
    case ControlCommandId::Model:
    case ControlCommandId::ParkPosition:
    case ControlCommandId::FluoStart:
    case ControlCommandId::FluoStop:
    case ControlCommandId::FluoTrigger:
    case ControlCommandId::FluoBurst:
    case ControlCommandId::FullTurnPosition:
    case ControlCommandId::RiModulation:
    case ControlCommandId::Trigger:
    case ControlCommandId::Reset:
    case ControlCommandId::AfResistance:
    case ControlCommandId::AfResistanceTemporary:
    case ControlCommandId::Welcome:
    case ControlCommandId::Ping:
        break;
    }
    return true;
}

} // namespace zv::devices::bench
