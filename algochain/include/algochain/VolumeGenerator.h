#pragma once

// The reconstruction of hologram stacks on the GPU: Rytov fields, back-propagation, then, when
// regularisation is enabled and the GPU holds at least 3 GiB, digital refocus on the sharpest
// slice and the regularisation of both volumes. A regularised volume whose field is at least
// twice as wide as the volume is deep is reconstructed, refocused and regularised on a grid twice
// as deep, at its plane spacing, and is that grid's central planes. The chains, their device
// memory and the finder live as long as the generator. Runs on the calling thread, one at a time; a run that fails
// leaves the generator ready for the next one.

#include <algochain/IVolumeGenerator.h>
#include <algochain/bestFocusFinder/IBestFocusFinder.h>

#include <definitions/algorithm/AlgorithmSettings.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace zv::algochain {

class VolumeGenerator : public IVolumeGenerator
{
public:
    /// Builds the best-focus finder for the volume dimensions (depth, height, width).
    using FinderFactory = std::function<std::unique_ptr<IBestFocusFinder>(const std::array<int, 3>&)>;

    /// holoStep k: of a stack of N holograms only 0, k, 2k, ... are reconstructed.
    VolumeGenerator(const AlgorithmSettings& settings, unsigned char holoStep);
    /// The same with another source of the finder (the GPU finder otherwise).
    VolumeGenerator(const AlgorithmSettings& settings, unsigned char holoStep, const FinderFactory& finderFactory);
    ~VolumeGenerator() override;
    VolumeGenerator(const VolumeGenerator&) = delete;
    VolumeGenerator& operator=(const VolumeGenerator&) = delete;

    std::tuple<framedata::RIVol, framedata::ImagRIVol> getResult() const override;
    bool processing() const override;
    void run(const std::vector<PlaneData<unsigned char>>& planes, const BandPass1024& bandpass) override;
    void run(const framedata::HoloStack& stack) override;
    void enableDigitalRefocus(bool enable) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// The "refocus" diagnostic: {"well":"<name>", "cycle":c, "gridscan":g, "offset":o, "applied":1|0},
/// the well name escaped as a JSON string.
std::string refocusRecord(const std::string& well, int cycle, int gridscan, int offset, bool applied);

/// The frame circularly shifted along its slices: new slice z is old slice (z + offset) mod depth.
template <class Frame>
Frame rollSlices(const Frame& frame, int offset);

} // namespace zv::algochain
