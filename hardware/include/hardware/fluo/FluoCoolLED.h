#pragma once

// The three-channel LED light source on its serial device. It maps LED channels A, B and C to
// fluorescence channels through the mounted filter configuration (kept in the setting
// "fluo/config/coolLED/pE-300/configName"), selects the channel and intensity that fluorescence
// parameters ask for and switches the LEDs off.
//
// Threads: lives and is called on the device thread; the serial device's worker writes the
// confirmed channel states (a locked array).

#include <hardware/fluo/FluoChannelStates.h>
#include <hardware/fluo/IFluoDevice.h>

#include <memory>

namespace zv {
class DelayProvider;
}

namespace zv::devices {

class SerialDevice;
class FluoCoolLEDSerial;

class FluoCoolLED : public IFluoDevice
{
public:
    static constexpr int MAX_INTENSITY = 199;

    /// Takes over the serial device (a FluoCoolLEDSerial). The pause before the port closes goes
    /// to delays (the process-wide provider when none is given). Throws zv::RuntimeError when the
    /// stored configuration is neither a key nor a display name.
    explicit FluoCoolLED(std::unique_ptr<FluoCoolLEDSerial> serial, const DelayProvider* delays = nullptr);
    ~FluoCoolLED() override;
    FluoCoolLED(const FluoCoolLED&) = delete;
    FluoCoolLED& operator=(const FluoCoolLED&) = delete;

    bool isReady() const override;
    Configurations availableConfigurations() const override;
    std::string configurationName() const override;
    bool setConfiguration(const std::string& key, bool persist) override;
    std::vector<zv::FluoChannel> channels() const override;
    void switchOff() override;
    void select(const zv::FluoParameters& parameters) override;
    DeviceEvents* events() override;
    void moveToThread(QThread* thread) override;

    /// The selection of select(parameters): intensities outside 0..199 are clamped (logged).
    void select(zv::FluoChannel channel, int intensity);

    /// The channel states last confirmed by the light source.
    FluoChannelStateArray channelStates() const;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::devices
