#pragma once

// An LED light source without hardware, for the tests of the layers above the light source:
// plain fields a test sets and reads. A selection or a switch-off takes effect at once, on the
// caller's thread. It obeys the light source's contract (the conformance suite runs it beside
// the light source on the emulated port): selecting or switching off while not ready throws
// Disconnection (module Fluo) and changes nothing; a selection lights, at its intensity, the LED
// channels that serve its fluorescence channel in the configuration in force, and no other; a
// switch-off puts the LEDs out and keeps that selection; an unknown configuration is refused and
// changes nothing. A new configuration forgets the LED channels' states, as the device does.
//
// Threads: called on one thread.

#include <hardware/fluo/FluoChannelStates.h>
#include <hardware/fluo/IFluoDevice.h>

#include <string>
#include <vector>

namespace zv::devices::testing {

class LedSourceStub : public IFluoDevice
{
public:
    /// Whether the light source takes commands.
    bool ready = true;
    /// Two configurations, the first in force.
    Configurations configurations{{"dapi_fitc_tritc", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP}},
                                  {"fitc_tritc_cy5", {FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}}};
    std::string configuration = "dapi_fitc_tritc";
    /// The configuration last set with persist.
    std::string persistedConfiguration;
    /// The LED channels A, B, C as the last selection left them.
    FluoChannelStateArray states{};
    /// Whether the selected LEDs shine (false after a switch-off).
    bool lit = false;
    /// Every selection, in order, and the number of switch-offs.
    std::vector<FluoParameters> selections;
    int switchOffs = 0;

    bool isReady() const override { return ready; }
    Configurations availableConfigurations() const override { return configurations; }
    std::string configurationName() const override { return configuration; }
    bool setConfiguration(const std::string& key, bool persist) override;
    std::vector<zv::FluoChannel> channels() const override;
    void switchOff() override;
    void select(const zv::FluoParameters& parameters) override;
    DeviceEvents* events() override { return &m_events; }

private:
    DeviceEvents m_events;
};

} // namespace zv::devices::testing
