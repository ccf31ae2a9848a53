#pragma once

// The optical bench behind the emulated camera: renders each frame from the emulated instrument's
// state (arm, main mirror and its Fourier correction, auxiliary mirrors, optical path, laser and
// DAC, white light, stage, LED) and a hidden truth, so that calibrations and acquisitions run
// against the emulators converge. The sample is one dish under a view that moves with the stage;
// the frames' orientation against the stage's axes is the README's rule. Object fields are cached
// per illumination and stage position;
// a hologram is then a complex add, a modulus and a quantisation.
//
// Threads: every operation from any thread; the state, the truth and the field cache have their
// own locks. Frames render outside the state lock.

#include <hardware/camera/CameraImageSource.h>
#include <hardware/testbench/BenchRecords.h>

#include <planedata/PlaneData.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices {
class MockStagePortController;
}

namespace zv::devices::bench {

class OpticalBench
{
public:
    explicit OpticalBench(const BenchOptics& optics = {}, const BenchTruth& truth = {});
    ~OpticalBench();
    OpticalBench(const OpticalBench&) = delete;
    OpticalBench& operator=(const OpticalBench&) = delete;

    const BenchOptics& optics() const;
    BenchTruth truth() const;
    void setTruth(const BenchTruth& truth);
    /// The dish's objects, centres in dish coordinates: the view at stage position (x, y) is
    /// centred on the dish's point (x, y), so that with the stage at 0 an object's centre is its
    /// place from the field's centre. Empty (the default): the emulated dish, a fixed layout of
    /// cells with nuclei everywhere on it, drawn from the truth's seed.
    void setSample(const std::vector<Ellipsoid>& sample);
    /// The objects in and around the field of the largest hologram (1024 x 1024) at the current
    /// stage position, or at stage (x, y) when given: each centre relative to the view's centre
    /// (its place on the dish less the stage position).
    std::vector<Ellipsoid> sample(const std::optional<std::array<double, 2>>& stage = std::nullopt) const;

    BenchState state() const;
    void setState(const BenchState& state);
    /// The state of a turn as a calibration leaves the unit: the arm turning, the laser on at full
    /// power (DAC 255), the main mirror on its corrected path and the optical path at its best
    /// coherence, the stage at (0, 0, stageZ); the rest of the state as it was.
    void setCalibratedTurn(double stageZ);
    void setStagePosition(const std::array<double, 3>& metres);
    /// Takes the stage position from the emulated stage at every frame (nothing: from setStagePosition).
    void followStage(std::shared_ptr<MockStagePortController> stage);
    void setLedIntensity(double fraction);
    /// Follows one command line the emulated control unit accepted, read by the entry of the
    /// unit's command table its words name. False for a line of no command (nothing changes);
    /// true for every command, also those that leave the light path as it is.
    bool applyControlCommand(const std::string& command);

    /// The arm angle of a frame: the frame's turn position k (the triggering unit's count) lies at
    /// 2 pi k / hologram count; without one, while the arm turns, the frame produced k-th in its
    /// mode; otherwise the arm position.
    double armAngle(const CameraFrameRequest& request) const;
    /// The main mirror's centred path and the optical path of best coherence at an arm angle.
    MirrorPair tm1Star(double theta) const;
    double opdStar(double theta) const;
    /// The main mirror's position at an arm angle: its Fourier correction while the arm turns.
    MirrorPair tm1At(double theta) const;
    /// Fringe visibility at an arm angle for the current state.
    double visibility(double theta) const;
    /// The same where the optical path is shift steps longer than at the field's centre.
    double visibility(double theta, double shift) const;
    /// Counts per unit intensity for a gain (fraction), an exposure and the current laser state.
    double countsPerUnit(double gain, double exposureMicroseconds, bool laser) const;
    /// Whether the reference wave is blocked (the auxiliary mirrors at their obstructed positions).
    bool referenceObstructed() const;
    /// Where the reference spot sits on a frame of rows x columns, from the auxiliary mirrors (x is
    /// the column); empty when the truth gives the reference no spot.
    std::optional<std::array<double, 2>> referenceSpot(int rows, int columns) const;

    /// The sample's refractive index at the voxels of grid (z, y, x order, see VolumeGrid) for the
    /// current stage position and focus, or for the view centred at stage (x, y) when given (the
    /// focus stays the current one): the medium plus the step of every ellipsoid, each voxel the
    /// mean of 4 x 4 x 4 points inside it. With passband, only the spatial frequencies that the
    /// holograms carry: those a wave on the illumination ring scatters into the objective's
    /// aperture (each such frequency on its two nearest planes of the grid's axial frequencies).
    std::vector<float> indexOnGrid(const VolumeGrid& grid, bool passband,
                                   const std::optional<std::array<double, 2>>& stage = std::nullopt) const;

    /// Renders the frame the camera would take.
    PlaneData<unsigned char> render(const CameraFrameRequest& request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::devices::bench
