#pragma once

// The corrections a calibration produces for one region of a sample: the main-mirror (TM1)
// correction as Fourier coefficients over the arm angle, the OPD motor position, and the OPD
// trajectory over the arm positions; with the forms the control unit takes them in.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zv::devices {

struct CalibRoiParams
{
    class tm1Calib_t
    {
    public:
        /// Order 0: cosX = cosY = {0.0}, no sine terms.
        tm1Calib_t();
        /// Index 0 of the cosine vectors is the constant term, index k harmonic k; index k - 1 of
        /// the sine vectors is harmonic k. zv::RuntimeError when the sizes do not make one order.
        tm1Calib_t(const std::vector<double>& cosX, const std::vector<double>& cosY, const std::vector<double>& sinX,
                   const std::vector<double>& sinY);

        const std::vector<double>& cosX() const { return m_cosX; }
        const std::vector<double>& cosY() const { return m_cosY; }
        const std::vector<double>& sinX() const { return m_sinX; }
        const std::vector<double>& sinY() const { return m_sinY; }
        std::uint64_t fourierOrder() const { return m_sinX.size(); }

        /// Exact comparison; a NaN on either side makes the values differ.
        bool operator!=(const tm1Calib_t& other) const;
        /// Takes the order of other (dropping or zero-filling harmonics), then adds it.
        tm1Calib_t& operator+=(const tm1Calib_t& other);
        /// Scales the X coefficients by first and the Y coefficients by second.
        tm1Calib_t& operator*=(const std::pair<double, double>& factors);
        /// cosX0, cosY0, then per harmonic k: sinXk, sinYk, cosXk, cosYk (2 + 4n values).
        std::vector<double> toFirmwareOrder() const;

    private:
        std::vector<double> m_cosX;
        std::vector<double> m_cosY;
        std::vector<double> m_sinX;
        std::vector<double> m_sinY;
    };

    /// OPD motor position per arm position (arm ticks), a step function repeating every turn.
    class opdTraj_t
    {
    public:
        using Map = std::map<int, int>;

        opdTraj_t() = default;

        void insert(int armPosition, int opdPosition);
        void clear() { m_positions.clear(); }
        bool empty() const { return m_positions.empty(); }
        Map::const_iterator begin() const { return m_positions.begin(); }
        Map::const_iterator end() const { return m_positions.end(); }

        /// Shifts every OPD position by delta.
        opdTraj_t& operator+=(int delta);
        bool operator!=(const opdTraj_t& other) const { return m_positions != other.m_positions; }

        std::set<int> opdPositions() const;
        /// (arm position, OPD position minus the smallest one) in arm order.
        std::vector<std::pair<int, int>> hwTrajectoryTable() const;
        /// The OPD position in force at armPosition (the last entry's before the first one);
        /// defaultValue for an empty trajectory.
        int opdValueAtArmPosition(int armPosition, int defaultValue) const;
        /// A copy reduced to what the control unit holds: arm positions below ticksPerTurn, at
        /// most maxOpdPositions distinct positions (the middle ones) and at most maxSteps entries
        /// (the ends of the shortest gaps removed first).
        opdTraj_t clampTo(std::uint64_t maxSteps, std::uint64_t maxOpdPositions, int ticksPerTurn) const;

    private:
        explicit opdTraj_t(Map positions) : m_positions(std::move(positions)) {}

        Map m_positions;
    };

    tm1Calib_t tm1Calib;
    std::int32_t opdPos = 0;
    opdTraj_t opdTraj;
};

} // namespace zv::devices
