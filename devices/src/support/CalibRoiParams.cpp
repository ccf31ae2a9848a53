/*
 * Implements the two correction curves of a calibration: Fourier coefficients for the TM1 spot and
 * a step table from arm position to OPD position. The first keeps its four coefficient lists
 * consistent in length and supports sums, scaling per axis and the firmware's order of values. The
 * second is treated as a cycle over one turn, where a value holds until the next entry, and
 * clampTo() reduces it to given limits.
 */
#include "devices/support/CalibRoiParams.h"

#include "devices/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <iterator>
#include <string>

namespace zv::devices {

namespace {

using Tm1 = CalibRoiParams::tm1Calib_t;
using Map = CalibRoiParams::opdTraj_t::Map;

std::string sizes(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
                  const std::vector<double>& d)
{
    return std::to_string(a.size()) + ", " + std::to_string(b.size()) + ", " + std::to_string(c.size()) + ", "
           + std::to_string(d.size());
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

void addResized(std::vector<double>& target, const std::vector<double>& other)
{
    // The target takes the other list's length: added places start from 0 and places beyond it are
    // dropped. Adding {1, 2, 3} to {5} gives {6, 2, 3}.
    target.resize(other.size(), 0.0);
    for (std::size_t i = 0; i < other.size(); ++i)
        target[i] += other[i];
}

// Treats the trajectory as a cycle: an entry equal to the one before it (the last entry before
// the first) says nothing new and goes. One entry stays when all carry the same position, so a
// flat trajectory is not lost altogether.
void removeRepeatedValues(Map& positions)
{
    if (positions.size() < 2)
        return;
    // The copy serves the flat case, where the loop erases all entries and the first is put back.
    const Map original = positions;
    // Starting from the last value closes the cycle. For {0:5, 90:5, 180:7, 270:5} the reference
    // is 5, so 0 and 90 go and 180 and 270 stay.
    int reference = std::prev(positions.end())->second;
    for (auto it = positions.begin(); it != positions.end();) {
        if (it->second == reference) {
            it = positions.erase(it);
        } else {
            reference = it->second;
            ++it;
        }
    }
    if (positions.empty())
        positions.insert(*original.begin());
}

} // namespace

Tm1::tm1Calib_t() : m_cosX{0.0}, m_cosY{0.0} {}

Tm1::tm1Calib_t(const std::vector<double>& cosX, const std::vector<double>& cosY, const std::vector<double>& sinX,
                const std::vector<double>& sinY)
    : m_cosX(cosX), m_cosY(cosY), m_sinX(sinX), m_sinY(sinY)
{
    // Order 0 has a single cosine term per axis and no sine. Missing terms become 0 here, so that
    // toFirmwareOrder() can read m_cosX[0] and m_cosY[0].
    if (m_sinX.empty()) {
        if (m_cosX.size() > 1 || m_cosY.size() > 1 || !m_sinY.empty())
            logAndThrow<RuntimeError>(ZV_HERE, "Not all coefficients are correct for order 0 ("
                                                   + sizes(cosX, cosY, sinX, sinY) + ")");
        m_cosX.resize(1, 0.0);
        m_cosY.resize(1, 0.0);
        return;
    }
    // The constant term has no sine partner, so order 2 needs 3 cosines and 2 sines per axis.
    const std::size_t n = m_cosX.size();
    if (m_cosY.size() != n || m_sinX.size() + 1 != n || m_sinY.size() + 1 != n)
        logAndThrow<RuntimeError>(ZV_HERE,
                                  "Not all coefficients are the same order (" + sizes(cosX, cosY, sinX, sinY) + ")");
}

bool Tm1::operator!=(const tm1Calib_t& other) const
{
    return fourierOrder() != other.fourierOrder() || !sameValues(m_cosX, other.m_cosX)
           || !sameValues(m_cosY, other.m_cosY) || !sameValues(m_sinX, other.m_sinX)
           || !sameValues(m_sinY, other.m_sinY);
}

Tm1& Tm1::operator+=(const tm1Calib_t& other)
{
    addResized(m_cosX, other.m_cosX);
    addResized(m_cosY, other.m_cosY);
    addResized(m_sinX, other.m_sinX);
    addResized(m_sinY, other.m_sinY);
    return *this;
}

Tm1& Tm1::operator*=(const std::pair<double, double>& factors)
{
    for (double& value : m_cosX)
        value *= factors.first;
    for (double& value : m_sinX)
        value *= factors.first;
    for (double& value : m_cosY)
        value *= factors.second;
    for (double& value : m_sinY)
        value *= factors.second;
    return *this;
}

std::vector<double> Tm1::toFirmwareOrder() const
{
    std::vector<double> values{m_cosX[0], m_cosY[0]};
    values.reserve(2 + 4 * fourierOrder());
    for (std::size_t k = 1; k <= fourierOrder(); ++k) {
        // The sine lists start at order 1, hence k - 1. Order 1 gives six values: cosX0, cosY0,
        // sinX1, sinY1, cosX1, cosY1.
        values.push_back(m_sinX[k - 1]);
        values.push_back(m_sinY[k - 1]);
        values.push_back(m_cosX[k]);
        values.push_back(m_cosY[k]);
    }
    return values;
}

void CalibRoiParams::opdTraj_t::insert(int armPosition, int opdPosition)
{
    m_positions[armPosition] = opdPosition;
}

CalibRoiParams::opdTraj_t& CalibRoiParams::opdTraj_t::operator+=(int delta)
{
    for (auto& entry : m_positions)
        entry.second += delta;
    return *this;
}

std::set<int> CalibRoiParams::opdTraj_t::opdPositions() const
{
    std::set<int> positions;
    for (const auto& entry : m_positions)
        positions.insert(entry.second);
    return positions;
}

std::vector<std::pair<int, int>> CalibRoiParams::opdTraj_t::hwTrajectoryTable() const
{
    std::vector<std::pair<int, int>> table;
    if (m_positions.empty())
        return table;
    // Shifts the table so that its lowest OPD is 0: positions -3 and 4 become 0 and 7.
    const int lowest = *opdPositions().begin();
    for (const auto& [arm, opd] : m_positions)
        table.emplace_back(arm, opd - lowest);
    return table;
}

int CalibRoiParams::opdTraj_t::opdValueAtArmPosition(int armPosition, int defaultValue) const
{
    if (m_positions.empty())
        return defaultValue;
    // upper_bound finds the first entry after the position, so the one before it is in force. With
    // {100:5, 300:9}, position 100 gives 5, and 50, before the first entry, gives 9.
    auto after = m_positions.upper_bound(armPosition);
    if (after == m_positions.begin())
        return std::prev(m_positions.end())->second; // still in force from the previous turn
    return std::prev(after)->second;
}

CalibRoiParams::opdTraj_t CalibRoiParams::opdTraj_t::clampTo(std::uint64_t maxSteps, std::uint64_t maxOpdPositions,
                                                             int ticksPerTurn) const
{
    if (m_positions.empty())
        return *this;
    const auto log = logger::getLogger("Devices");
    Map positions = m_positions;
    const std::set<int> distinct = opdPositions();
    positions.erase(positions.lower_bound(ticksPerTurn), positions.end());
    if (distinct.size() > maxOpdPositions) {
        log->debug("{}:{} Computed OPD3 trajectory containing too many OPD positions ({}), clamping to {}", ZV_HERE,
                   distinct.size(), maxOpdPositions);
        // Keeps the middle of the sorted positions: of five with a limit of three, (5 - 3) / 2 = 1
        // is skipped at the low end and the second to fourth stay.
        const auto first = std::next(distinct.begin(), static_cast<long>((distinct.size() - maxOpdPositions) / 2));
        const std::set<int> kept(first, std::next(first, static_cast<long>(maxOpdPositions)));
        std::erase_if(positions, [&](const auto& entry) { return !kept.count(entry.second); });
        removeRepeatedValues(positions);
    }
    while (positions.size() > maxSteps) {
        log->warn("{}:{} Computed trajectory containing too many steps ({}), simplifying.", ZV_HERE, positions.size());
        auto candidate = positions.begin();
        // The first entry's gap wraps over the end of the turn. With 1000 ticks and entries at 10,
        // 400 and 950 the gaps are 60, 390 and 550, so the entry at 10 goes; on a tie the earlier
        // one does.
        long bestGap = static_cast<long>(candidate->first) + ticksPerTurn - std::prev(positions.end())->first;
        for (auto it = std::next(positions.begin()); it != positions.end(); ++it) {
            const long gap = static_cast<long>(it->first) - std::prev(it)->first;
            if (gap < bestGap) {
                bestGap = gap;
                candidate = it;
            }
        }
        positions.erase(candidate);
        // Removing a step can bring two equal values next to each other, and the later one is then
        // redundant.
        removeRepeatedValues(positions);
    }
    return opdTraj_t(std::move(positions));
}

} // namespace zv::devices
