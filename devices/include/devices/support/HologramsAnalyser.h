#pragma once

// The analyser of the hologram sets recorded over one full turn of the illumination arm, shared
// by the operation and calibration states. One per microscope, created by the device-thread
// object. Every hologram of a set is uploaded once to the GPU and analysed on a worker thread
// while the turn is still being recorded, at the level the set was started with; the states read
// the results of that level and, once they accepted them, of the later levels, so that a later
// state can reuse the holograms of the previous turn.
//
// Threads: every public operation, the destructor included, on the owner (device) thread. The
// worker is the analyser's own, one per open set. The accessors wait for it in a local event
// loop, so that the owner keeps handling its events (further holograms, the end of the turn).
// A hologram the chains fail on, or one of another size than the analyser's, ends the set:
// hasData answers false for it and the accessors throw zv::RuntimeError with the first cause,
// instead of returning the holograms before it as a whole set.

#include <algochain/parameters/ResultProcChainHologramToCalibData.h>
#include <definitions/BandPass1024.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <planedata/PlaneData.h>

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace zv::devices {

/// One analysed hologram, in arrival order.
struct PreprocessedHologram;

class HologramsAnalyser
{
public:
    using Dimensions = std::array<std::size_t, 2>;
    using BandPassSupplier = std::function<zv::BandPass1024()>;

    /// The analysis levels; the value indexes the statuses.
    enum class Level
    {
        TM1 = 0,
        OPD3 = 1,
        CHECK = 2,
        POLAR = 3,
    };
    static constexpr std::size_t LevelCardinality = 4;

    enum class DataStatus
    {
        UNPROCESSED = 0, ///< not computed for the current set
        PROCESSING = 1,  ///< the start level of the current set, computed by the worker
        VALID = 2,       ///< accepted by a state
        INVALID = 3,     ///< may not be used
    };

    /// "TM1", "OPD3", "CHECK", "POLAR"; "?" for any other value.
    static const char* levelName(Level level);
    /// "unprocessed", "processing", "valid", "invalid"; "?" for any other value.
    static const char* statusName(DataStatus status);

    struct TM1
    {
        double tiltX = std::numeric_limits<double>::quiet_NaN();
        double tiltY = std::numeric_limits<double>::quiet_NaN();
        double sum = std::numeric_limits<double>::quiet_NaN();
    };
    struct OPD3
    {
        float meanCoherence = std::numeric_limits<float>::quiet_NaN();
        /// Offset of the visibility maximum, in optical-path steps.
        float opdCorrection = std::numeric_limits<float>::quiet_NaN();
    };
    struct Polar
    {
        int carrierI = 0;
        int carrierJ = 0;
        int residueCount = -1;
        /// The phase, on the GPU, in the hologram's upload buffer.
        float* polarImage = nullptr;
    };

    /// The GPU chains of one analyser, behind one interface so that the ordering and failure
    /// paths can be driven without a GPU computation. Used by one thread at a time.
    class Chains
    {
    public:
        virtual ~Chains();
        /// Hands out the upload buffers from the first one again.
        virtual void rewind() = 0;
        /// Copies the hologram's pixels (the analyser's hologram dimensions) to a buffer of its own.
        virtual float* upload(const unsigned char* hologram) = 0;
        virtual std::array<float, 3> tm1(const float* image) = 0;
        /// Carrier row and column, residue count, the phase written over the image.
        virtual std::tuple<int, int, int, float*> polar(float* image, const std::array<double, 3>& bandPass) = 0;
        virtual bool hasCalibData() const = 0;
        virtual algochain::parameters::ResultProcChainHologramToCalibData calibData(const float* image,
                                                                                    bool opdCorrection) = 0;
        /// Builds the calibration-data chain for that pixel size, replacing any previous one.
        virtual void buildCalibData(const ReconstructionData::CameraPixelSize& pixelSize) = 0;
    };
    /// Makes the chains from the hologram dimensions, the second dimensions and the wave number.
    using ChainsFactory = std::function<std::unique_ptr<Chains>(const Dimensions& hologramDimensions,
                                                                const Dimensions& secondDimensions, float waveNumber)>;
    /// The algorithm library's chains on the GPU layer.
    static ChainsFactory gpuChains();

    HologramsAnalyser(const Dimensions& hologramDimensions, const Dimensions& secondDimensions, float waveNumber,
                      BandPassSupplier bandPassSupplier, ChainsFactory chainsFactory = gpuChains());
    /// Closes an open set, drops the holograms still queued and joins the worker.
    virtual ~HologramsAnalyser();

    HologramsAnalyser(const HologramsAnalyser&) = delete;
    HologramsAnalyser& operator=(const HologramsAnalyser&) = delete;

    /// Opens a new set at level; a previous set still open is closed and its worker joined first.
    void reset(Level level);
    /// Queues one hologram of the open set. One of other dimensions than the analyser's fails the
    /// set and throws zv::RuntimeError; after a failure further holograms are ignored.
    void addHologram(const PlaneData<unsigned char>& hologram);
    /// Marks the set complete; the worker ends once its queue is empty.
    void closeHologramSet();

    /// Whether the data of level may be read: false for a set whose analysis failed.
    bool hasData(Level level) const;
    void acceptData(Level level);
    /// Marks the data of every level as not usable, until the next reset.
    void invalidateData();

    std::vector<TM1> tm1Data() const;
    std::vector<OPD3> opd3Data() const;
    std::vector<float> meanCoherenceData() const;
    std::vector<Polar> polarData() const;
    /// The holograms of the set as received; waits for the worker, but not for the end of the set.
    std::vector<PlaneData<unsigned char>> holograms() const;

    std::size_t imageSize() const;
    /// Stores a pixel size that differs from the stored one and rebuilds the calibration-data
    /// chain with it when the chains exist. Only while no worker runs.
    void setPixelSize(const ReconstructionData::CameraPixelSize& pixelSize);

    const Dimensions& hologramDimensions() const;
    const Dimensions& secondDimensions() const;
    float waveNumber() const;
    /// Unset until the first calibration helper gives it; without it the calibration-data chain
    /// is not built.
    const std::optional<ReconstructionData::CameraPixelSize>& pixelSize() const;

private:
    class Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

struct PreprocessedHologram
{
    PlaneData<unsigned char> hologram;
    /// The upload buffer of this hologram; null once the phase was written over it.
    float* deviceImage = nullptr;
    HologramsAnalyser::TM1 tm1;
    HologramsAnalyser::OPD3 opd3;
    HologramsAnalyser::Polar polar;
};

} // namespace zv::devices
