#pragma once

// A generator that does nothing: no run emits a signal, the result is two empty frames.

#include <algochain/IVolumeGenerator.h>

namespace zv::algochain {

class DummyVolumeGenerator : public IVolumeGenerator
{
public:
    DummyVolumeGenerator() = default;

    std::tuple<framedata::RIVol, framedata::ImagRIVol> getResult() const override;
    bool processing() const override;
    void run(const std::vector<PlaneData<unsigned char>>& planes, const BandPass1024& bandpass) override;
    void run(const framedata::HoloStack& stack) override;
    void enableDigitalRefocus(bool enable) override;
};

} // namespace zv::algochain
