#pragma once

// The tilt mirrors on the control unit. Every pair goes out through its mirror's axis mapping.
//
// Threads: operations on the microscope layer's device thread; addFailure on the serial
// device's worker (the failure list has its own mutex).

#include <definitions/microscope/Configuration.h>
#include <hardware/control/IControlMems.h>

#include <array>
#include <map>
#include <mutex>

namespace zv::devices {

class SerialDevice;
class ZVControlInfoStore;

/// The axis mappings of mirrors 0 to 5 of a configuration.
std::array<MemsAxisMapping, 6> memsAxisMappings(const Configuration& configuration);

class ZVControlMEMS : public IControlMems
{
public:
    ZVControlMEMS(SerialDevice& device, const ZVControlInfoStore& info);

    std::pair<double, double> main() override;
    std::pair<int, int> auxiliary(int id) override;
    std::pair<int, int> interpolatedAuxiliary(int id, std::uint64_t opdPosition) override;
    void setMain(std::pair<double, double> position, bool withReply) override;
    void setAuxiliary(unsigned int id, std::pair<int, int> position) override;
    void setObstructedPosition(int mirror, std::pair<int, int> position) override;
    void setFourier(const FourierCoefficients& coefficients) override;
    void resetFourier() override;
    std::vector<int> failures() override;

    /// Copies the mirror mappings and the optical-path tables.
    void configure(const Configuration& configuration);
    /// Every position back to (0, 0); nothing is sent.
    void reset();
    /// Auxiliary mirrors 1, 2 and 3, as a path move set them; nothing is sent.
    void setAuxiliaryPositions(std::pair<int, int> tm2, std::pair<int, int> tm3, std::pair<int, int> tm4);
    void addFailure(int id);

private:
    SerialDevice& m_device;
    const ZVControlInfoStore& m_info;
    std::array<MemsAxisMapping, 6> m_mappings;
    std::map<int, Interpolate2D> m_linopd;
    std::pair<double, double> m_main{0.0, 0.0};
    std::array<std::pair<int, int>, 5> m_auxiliary{};
    std::mutex m_failuresMutex;
    std::vector<int> m_failures;
};

} // namespace zv::devices
