#pragma once

// The records of the optical bench behind the emulated camera: its optics, the hidden truth that a
// calibration has to find, the sample, and the instrument's state as the emulators report it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zv {
struct Configuration;
}

namespace zv::devices::bench {

/// Optics of the instrument in use. Lengths in metres.
struct BenchOptics
{
    double cameraPixel = 5.86e-6;
    double magnification = 58;
    double wavelength = 1.0 / 1923076.9;
    double medium = 1.337;
    /// The detection's numerical aperture: the pupil the configured band-pass takes from every
    /// hologram (its radius of 170 frequency steps of a 1024 x 1024 hologram), which the
    /// reconstruction takes for what the detection reaches.
    double numericalAperture = 0.8544;
    /// Transverse frequency of the illumination, as a fraction of the numerical aperture.
    double illuminationRing = 0.7;
    /// The reference wave's carrier (row, column), in frequency steps of the 1024 x 1024 hologram.
    std::pair<double, double> carrier{352.0, 352.0};
    int armStepsPerTurn = 3200;

    /// The optics of configuration: magnification, carrier from its band-pass centre when it has one,
    /// the numerical aperture from its band-pass radius.
    static BenchOptics fromConfiguration(const Configuration& configuration);
    double samplePixel() const { return cameraPixel / magnification; }
};

/// A two-mirror position (x, y), in the unit's wire values.
using MirrorPair = std::array<double, 2>;

/// What the calibration has to find; tests change it.
struct BenchTruth
{
    /// The centred path of the main mirror over the arm angle: constant, then cosine and sine
    /// coefficients of orders 1 to 3.
    MirrorPair tm1Constant{0.1, -0.05};
    std::array<MirrorPair, 3> tm1Cos{MirrorPair{0.02, 0.0}, MirrorPair{0.0, 0.004}, MirrorPair{0.001, 0.0}};
    std::array<MirrorPair, 3> tm1Sin{MirrorPair{0.0, 0.02}, MirrorPair{0.003, 0.0}, MirrorPair{0.0, 0.001}};
    /// Optical-path position of best coherence over the arm angle: constant, cosine, sine (motor steps).
    double opdConstant = 505;
    double opdCos = 3;
    double opdSin = -2;
    /// Added by the unit to every optical-path position it is sent.
    double opdZeroOffset = 400;
    /// Change of the optical path across the field, in steps per pixel along rows and columns from
    /// the centre of the frame: the fringe visibility peaks off-centre by the path error.
    std::array<double, 2> opdSlope{0.0, 0.0};
    /// Coherence length, in optical-path steps.
    double coherenceLength = 4;
    /// The reference beam is brightest where the optical-path motor stands at originMark plus
    /// opdZeroOffset (as sent, before a zero offset is applied), falling off over originWidth steps
    /// to a quarter; the origin search finds the zero offset from it. Width 0: equally bright
    /// everywhere.
    double originMark = 450;
    double originWidth = 0;
    /// Relative laser power over the DAC value: dark at dacDark, full at dacFull, linear between and
    /// clamped beyond. Either way round: a unit whose DAC value is a resistance has dacFull below
    /// dacDark, so that a higher value dims the laser. Equal values: full power at any DAC value.
    double dacFull = 255;
    double dacDark = 0;
    /// Spot offset in pixels per main-mirror unit, spot width and aperture radius in pixels.
    double spotScale = 2000;
    double spotSigma = 6;
    double apertureRadius = 300;
    /// The hologram side those of the holograms' modes (2 and 3) are pixels of: the object beam
    /// and the aperture fill the same part of any hologram window, as an instrument's beam is
    /// sized to the window its configuration sets, so that a calibration judges a frame of any
    /// size alike (a frame's mean intensity, the spot's offset as a part of the frame). 0: pixels
    /// of every frame. The autofocus spot of mode 4 is the sensor's own.
    double spotFrameSide = 0;
    /// Scale of the reference wave's intensity in holograms: 1, the usual reference, is four times
    /// the intensity of the plane wave that lights the sample.
    double referenceIntensity = 1;
    /// The reference beam's spot in calibration mode while the object beam is blocked: the position
    /// of each auxiliary mirror (by its number on the wire) that centres it, and its offset in pixels
    /// per wire unit of those mirrors (scaled with the frame as spotScale is). An empty table (the
    /// default) has no such spot: the reference then lights the sensor evenly. A mirror missing
    /// from the state stands at 0.
    std::map<int, MirrorPair> referenceSpotCentre;
    double referenceSpotScale = 0.2;
    /// Expected auxiliary mirror 2, 3 and 4 positions: an empty table does not align.
    std::map<int, MirrorPair> alignedAux;
    double alignmentWidth = 50;
    double sampleFocusZ = -100e-6;
    /// Shift of the focal plane inside the sample per metre of stage travel: 1 takes the stage's
    /// travel as the depth in the sample; a dry objective focusing into the medium shifts by the
    /// medium's index.
    double focusShiftPerStageMove = 1.0;
    double autofocusFocusZ = -100e-6;
    /// Spot displacement in pixels per micrometre of defocus, and its direction on the sensor (x, y).
    double autofocusSensitivity = 5.2;
    std::array<double, 2> autofocusAxis{1.0, 0.1};
    /// Counts per unit intensity at gain 0, 1 µs exposure and full power.
    double countScale = 0.1;
    /// The white light's counts against countScale's: the lamp through the condenser lights the
    /// sensor far less than the laser does, and is exposed a thousand times longer.
    double whiteLightScale = 1.0;
    /// Standard deviation of the noise, in counts.
    double noise = 1.0;
    std::uint64_t seed = 1;
};

/// One ellipsoid of the sample: its index is delta above what contains it (the medium, or its cell).
struct Ellipsoid
{
    /// x, y, z in metres: x and y on the dish along the stage's axes (see OpticalBench::setSample),
    /// z from the sample's focal plane.
    std::array<double, 3> centre{};
    std::array<double, 3> semiAxes{};
    double delta = 0;
    /// 0 cell, 1 nucleus (the fluorescence compartments).
    int compartment = 0;
};

/// A volume's grid: planes, rows and columns, and the voxel's depth, height and width (metres).
/// Voxel (z, y, x) lies (x - columns / 2) widths towards the stage's +x from the view's centre,
/// (y + 1 - rows / 2) heights towards its +y and (z - depth / 2) depths above the focal plane, as
/// an archive's stored page holds a reconstruction: the pages hold a frame's rows last first, so a
/// reconstruction's row r (in memory, rows running towards -y, its grid centred on row rows / 2 as
/// the frame on its pixel (rows / 2, columns / 2)) is the grid's row rows - 1 - r.
struct VolumeGrid
{
    int depth = 0;
    int rows = 0;
    int columns = 0;
    std::array<double, 3> voxel{}; // depth, height, width
};

/// The instrument's state as the emulators report it.
struct BenchState
{
    double armPosition = 0; // motor steps
    bool armRotating = false;
    MirrorPair tm1{0.0, 0.0};
    /// Main-mirror Fourier correction as the unit was sent it (on the wire: the constant, then the
    /// sine and cosine pairs of each order); empty when cleared.
    std::vector<MirrorPair> tm1FourierCos;
    std::vector<MirrorPair> tm1FourierSin;
    MirrorPair tm1FourierConstant{0.0, 0.0};
    std::map<int, MirrorPair> aux;           // auxiliary mirrors by wire number
    std::map<int, MirrorPair> auxObstructed; // their obstructed positions, by wire number
    double opdWire = 0;                      // the last optical-path position sent (with the offset)
    /// The optical-path table the unit was sent ("OPD LUT"): wire positions by index; and its
    /// trajectory ("OPD TRA"): table index by arm position. While the arm turns with both set, the
    /// optical path follows the trajectory instead of opdWire.
    std::vector<double> opdLutWire;
    std::map<int, int> opdTrajectory;
    /// The beams the unit switched off ("MEMS BM CLE REF" / "OBJ").
    bool referenceBlocked = false;
    bool objectBlocked = false;
    bool laserOn = false;
    double dac = 0;
    bool whiteLight = false;
    std::array<double, 3> stage{}; // metres
    /// LED intensity 0..1 of the channel in use, 0 when off.
    double ledIntensity = 0;
};

} // namespace zv::devices::bench
