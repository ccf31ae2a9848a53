#include "hardware/testbench/OpticalBench.h"

#include <hardware/control/ControlCommandTable.h>
#include <hardware/factory/MockStagePortController.h>

#include <cuda/Fft.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <definitions/microscope/Configuration.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace zv::devices::bench {

namespace {

using cf = std::complex<float>;
constexpr double PI = std::numbers::pi;
constexpr int HOLOGRAM_SIDE = 1024;
constexpr int SENSOR_HEIGHT = 1216;
constexpr int SENSOR_WIDTH = 1936;
constexpr std::size_t FIELD_CACHE_LIMIT = 96;
// Frames up to this many pixels render on the calling thread alone (see render).
constexpr std::int64_t SERIAL_RENDER_PIXELS = 512 * 512;

std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// A small generator for the seeded noise and phantom: one per row, no shared state.
struct Random
{
    explicit Random(std::uint64_t seed) : m_state(mix(seed) | 1u) {}
    double uniform()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<double>(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    /// Zero mean, unit variance (a sum of uniforms: cheap and bounded).
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

private:
    std::uint64_t m_state;
};

std::int64_t quantised(double value, double step)
{
    return static_cast<std::int64_t>(std::llround(value / step));
}

unsigned char toCount(double value)
{
    return static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
}

// The wire's numbers after a command's fixed words.
std::vector<double> numbersOf(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    std::vector<double> numbers;
    std::string word;
    while (stream >> word) {
        try {
            std::size_t used = 0;
            const double value = std::stod(word, &used);
            if (used == word.size())
                numbers.push_back(value);
        } catch (const std::exception&) {
        }
    }
    return numbers;
}

/// The first number after the command's words; fallback when there is none.
double firstNumber(const std::string& text, double fallback)
{
    const auto numbers = numbersOf(text);
    return numbers.empty() ? fallback : numbers.front();
}

// A transform plan with its aligned buffer, for one grid size.
struct Transform
{
    Transform(int rows, int columns) : rows(rows), columns(columns)
    {
        if (cudaMalloc(reinterpret_cast<void**>(&buffer), sizeof(cufftComplex) * std::size_t(rows) * columns)
            != cudaSuccess)
            throw std::runtime_error("Optical bench: no memory for a transform");
        if (cufftPlan2d(&plan, rows, columns, CUFFT_C2C) != CUFFT_SUCCESS) {
            cudaFree(buffer);
            throw std::runtime_error("Optical bench: no transform plan");
        }
    }
    ~Transform()
    {
        cufftDestroy(plan);
        cudaFree(buffer);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    int rows;
    int columns;
    cufftHandle plan = 0;
    cufftComplex* buffer = nullptr;
};

using FieldKey =
    std::tuple<int, int, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

} // namespace

BenchOptics BenchOptics::fromConfiguration(const Configuration& configuration)
{
    BenchOptics optics;
    optics.magnification = configuration.magnification;
    if (configuration.fourierFilterCY != 0.0 || configuration.fourierFilterCX != 0.0)
        optics.carrier = {configuration.fourierFilterCY, configuration.fourierFilterCX};
    optics.armStepsPerTurn = configuration.control.ticks;
    return optics;
}

struct OpticalBench::Private
{
    BenchOptics optics;
    mutable std::mutex mutex; // truth, state, sample
    BenchTruth truth;
    BenchState state;
    std::vector<Ellipsoid> sample;
    std::shared_ptr<MockStagePortController> stage;

    std::mutex cacheMutex; // the fields and the transform
    std::map<FieldKey, std::shared_ptr<const std::vector<cf>>> fields;
    std::unique_ptr<Transform> transform;

    std::vector<Ellipsoid> sampleAt(const std::array<double, 3>& stage, std::uint64_t seed) const;
    std::shared_ptr<const std::vector<cf>> objectField(int rows, int columns, double fr, double fc, double defocus,
                                                       const std::array<double, 3>& stage,
                                                       const std::vector<Ellipsoid>& objects);
    void projectedPhase(std::vector<double>& phase, int rows, int columns, double fr, double fc,
                        const std::vector<Ellipsoid>& objects, int onlyCompartment) const;
};

std::vector<Ellipsoid> OpticalBench::Private::sampleAt(const std::array<double, 3>& stage, std::uint64_t seed) const
{
    // Cells spread over the field of view of the 1024 x 1024 hologram, a new layout per micrometre
    // of stage position.
    const double view = HOLOGRAM_SIDE * optics.samplePixel();
    Random random(seed ^ mix(static_cast<std::uint64_t>(quantised(stage[0], 1e-6)))
                  ^ mix(static_cast<std::uint64_t>(quantised(stage[1], 1e-6)) << 1));
    std::vector<Ellipsoid> cells;
    const int count = 4 + static_cast<int>(random.uniform() * 4);
    for (int i = 0; i < count; ++i) {
        Ellipsoid cell;
        cell.centre = {(random.uniform() - 0.5) * 0.7 * view, (random.uniform() - 0.5) * 0.7 * view,
                       (random.uniform() - 0.5) * 2e-6};
        cell.semiAxes = {5e-6 + 4e-6 * random.uniform(), 5e-6 + 4e-6 * random.uniform(),
                         3e-6 + 2e-6 * random.uniform()};
        cell.delta = 1.36 + 0.01 * random.uniform() - optics.medium;
        Ellipsoid nucleus;
        nucleus.centre = cell.centre;
        nucleus.semiAxes = {0.4 * cell.semiAxes[0], 0.4 * cell.semiAxes[1], 0.5 * cell.semiAxes[2]};
        nucleus.delta = 1.38 + 0.01 * random.uniform() - (cell.delta + optics.medium);
        nucleus.compartment = 1;
        cells.push_back(cell);
        cells.push_back(nucleus);
    }
    return cells;
}

void OpticalBench::Private::projectedPhase(std::vector<double>& phase, int rows, int columns, double fr, double fc,
                                           const std::vector<Ellipsoid>& objects, int onlyCompartment) const
{
    // Projection along the illumination: an object at height z shifts by z tan(alpha) and its
    // thickness grows by 1 / cos(alpha). fr, fc are the illumination's frequency steps.
    const double pixel = optics.samplePixel();
    const double km = optics.medium / optics.wavelength; // cycles per metre in the medium
    const double sr = fr / (rows * pixel) / km;          // direction sines
    const double sc = fc / (columns * pixel) / km;
    const double cosine = std::sqrt(std::max(1e-6, 1.0 - sr * sr - sc * sc));
    const double k0 = 2.0 * PI / optics.wavelength;
    phase.assign(std::size_t(rows) * columns, 0.0);
    for (const auto& object : objects) {
        if (onlyCompartment >= 0 && object.compartment != onlyCompartment)
            continue;
        const double weight = onlyCompartment >= 0 ? 1.0 : k0 * object.delta / cosine;
        const double cy = object.centre[1] + object.centre[2] * sr / cosine;
        const double cx = object.centre[0] + object.centre[2] * sc / cosine;
        const int r0 = std::max(0, static_cast<int>((cy - object.semiAxes[1]) / pixel + rows / 2) - 1);
        const int r1 = std::min(rows - 1, static_cast<int>((cy + object.semiAxes[1]) / pixel + rows / 2) + 1);
        const int c0 = std::max(0, static_cast<int>((cx - object.semiAxes[0]) / pixel + columns / 2) - 1);
        const int c1 = std::min(columns - 1, static_cast<int>((cx + object.semiAxes[0]) / pixel + columns / 2) + 1);
#pragma omp parallel for
        for (int r = r0; r <= r1; ++r) {
            const double y = ((r - rows / 2) * pixel - cy) / object.semiAxes[1];
            double* line = phase.data() + std::size_t(r) * columns;
            for (int c = c0; c <= c1; ++c) {
                const double x = ((c - columns / 2) * pixel - cx) / object.semiAxes[0];
                const double inside = 1.0 - x * x - y * y;
                if (inside > 0.0)
                    line[c] += weight * 2.0 * object.semiAxes[2] * std::sqrt(inside);
            }
        }
    }
}

std::shared_ptr<const std::vector<cf>> OpticalBench::Private::objectField(int rows, int columns, double fr, double fc,
                                                                          double defocus,
                                                                          const std::array<double, 3>& stage,
                                                                          const std::vector<Ellipsoid>& objects)
{
    const FieldKey key{rows,
                       columns,
                       quantised(fr, 1e-3),
                       quantised(fc, 1e-3),
                       quantised(defocus, 1e-8),
                       quantised(stage[0], 1e-7),
                       quantised(stage[1], 1e-7),
                       static_cast<std::int64_t>(objects.size())};
    std::lock_guard lock(cacheMutex);
    if (const auto found = fields.find(key); found != fields.end())
        return found->second;
    if (fields.size() >= FIELD_CACHE_LIMIT)
        fields.clear();

    std::vector<double> phase;
    projectedPhase(phase, rows, columns, fr, fc, objects, -1);
    if (!transform || transform->rows != rows || transform->columns != columns)
        transform = std::make_unique<Transform>(rows, columns);
    auto* buffer = reinterpret_cast<cf*>(transform->buffer);
    // The tilted plane wave through the sample (amplitude 0.5 against the unit reference).
#pragma omp parallel for
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const std::size_t at = std::size_t(r) * columns + c;
            const double carrier = 2.0 * PI * (fr * r / rows + fc * c / columns);
            buffer[at] = std::polar(0.5f, static_cast<float>(phase[at] + carrier));
        }
    cufftExecC2C(transform->plan, transform->buffer, transform->buffer, CUFFT_FORWARD);
    // Pupil cut at the numerical aperture and angular-spectrum defocus, relative to the illumination.
    const double pixel = optics.samplePixel();
    const double pupil = optics.numericalAperture / optics.wavelength;
    const double km = optics.medium / optics.wavelength;
    const double fy0 = fr / (rows * pixel);
    const double fx0 = fc / (columns * pixel);
    const double kz0 = std::sqrt(std::max(0.0, km * km - fy0 * fy0 - fx0 * fx0));
    const float scale = 1.0f / static_cast<float>(std::size_t(rows) * columns);
#pragma omp parallel for
    for (int a = 0; a < rows; ++a) {
        const double fy = (a > rows / 2 ? a - rows : a) / (rows * pixel);
        for (int b = 0; b < columns; ++b) {
            const double fx = (b > columns / 2 ? b - columns : b) / (columns * pixel);
            const double f2 = fy * fy + fx * fx;
            cf& value = buffer[std::size_t(a) * columns + b];
            if (f2 > pupil * pupil) {
                value = 0.0f;
                continue;
            }
            const double kz = std::sqrt(std::max(0.0, km * km - f2));
            value *= std::polar(scale, static_cast<float>(2.0 * PI * (kz - kz0) * defocus));
        }
    }
    cufftExecC2C(transform->plan, transform->buffer, transform->buffer, CUFFT_INVERSE);
    auto field = std::make_shared<std::vector<cf>>(buffer, buffer + std::size_t(rows) * columns);
    fields.emplace(key, field);
    return field;
}

OpticalBench::OpticalBench(const BenchOptics& optics, const BenchTruth& truth) : d(std::make_unique<Private>())
{
    d->optics = optics;
    d->truth = truth;
}

OpticalBench::~OpticalBench() = default;

const BenchOptics& OpticalBench::optics() const
{
    return d->optics;
}

BenchTruth OpticalBench::truth() const
{
    std::lock_guard lock(d->mutex);
    return d->truth;
}

void OpticalBench::setTruth(const BenchTruth& truth)
{
    {
        std::lock_guard lock(d->mutex);
        d->truth = truth;
    }
    std::lock_guard cache(d->cacheMutex);
    d->fields.clear();
}

void OpticalBench::setSample(const std::vector<Ellipsoid>& sample)
{
    {
        std::lock_guard lock(d->mutex);
        d->sample = sample;
    }
    std::lock_guard cache(d->cacheMutex);
    d->fields.clear();
}

std::vector<Ellipsoid> OpticalBench::sample() const
{
    std::lock_guard lock(d->mutex);
    return d->sample.empty() ? d->sampleAt(d->state.stage, d->truth.seed) : d->sample;
}

BenchState OpticalBench::state() const
{
    std::lock_guard lock(d->mutex);
    return d->state;
}

void OpticalBench::setState(const BenchState& state)
{
    std::lock_guard lock(d->mutex);
    d->state = state;
}

void OpticalBench::setStagePosition(const std::array<double, 3>& metres)
{
    std::lock_guard lock(d->mutex);
    d->state.stage = metres;
}

void OpticalBench::followStage(std::shared_ptr<MockStagePortController> stage)
{
    std::lock_guard lock(d->mutex);
    d->stage = std::move(stage);
}

void OpticalBench::setLedIntensity(double fraction)
{
    std::lock_guard lock(d->mutex);
    d->state.ledIntensity = std::clamp(fraction, 0.0, 1.0);
}

bool OpticalBench::applyControlCommand(const std::string& command)
{
    const auto* entry = controlCommandByWords(command);
    if (entry == nullptr)
        return false;
    // The text after the command's words.
    const std::string rest = command.substr(entry->words.size());
    std::lock_guard lock(d->mutex);
    auto& state = d->state;
    switch (entry->id) {
    case ControlCommandId::ArmRotation:
        state.armRotating = firstNumber(rest, 0.0) != 0.0;
        break;
    case ControlCommandId::ArmHome:
        state.armRotating = false;
        state.armPosition = firstNumber(rest, state.armPosition);
        break;
    case ControlCommandId::OpdHome:
        state.opdWire = firstNumber(rest, state.opdWire);
        break;
    case ControlCommandId::OpdMove: {
        const auto numbers = numbersOf(rest);
        if (!numbers.empty())
            state.opdWire = numbers.front();
        for (std::size_t mirror = 0; mirror < 3 && numbers.size() >= 3 + 2 * mirror; ++mirror)
            state.aux[static_cast<int>(mirror) + 1] = {numbers[1 + 2 * mirror], numbers[2 + 2 * mirror]};
        break;
    }
    case ControlCommandId::OpdTable: {
        // Entries of seven numbers: the wire position, then three mirror pairs.
        const auto numbers = numbersOf(rest);
        state.opdLutWire.clear();
        for (std::size_t i = 0; i + 7 <= numbers.size(); i += 7)
            state.opdLutWire.push_back(numbers[i]);
        break;
    }
    case ControlCommandId::OpdTrajectory: {
        const auto numbers = numbersOf(rest);
        state.opdTrajectory.clear();
        for (std::size_t i = 0; i + 2 <= numbers.size(); i += 2)
            state.opdTrajectory[static_cast<int>(numbers[i])] = static_cast<int>(numbers[i + 1]);
        break;
    }
    case ControlCommandId::MainMirror: {
        const auto numbers = numbersOf(rest);
        if (numbers.size() >= 2)
            state.tm1 = {numbers[0], numbers[1]};
        break;
    }
    case ControlCommandId::Fourier: {
        const auto numbers = numbersOf(rest);
        state.tm1FourierCos.clear();
        state.tm1FourierSin.clear();
        state.tm1FourierConstant = {0.0, 0.0};
        // The unit takes at most a few orders; anything else clears the correction.
        const bool plausible = !numbers.empty() && numbers[0] >= 1.0 && numbers[0] <= 16.0;
        const auto terms = plausible ? static_cast<std::size_t>(numbers[0]) : 0;
        // The unit's order: the constant pair, then per harmonic its sine pair and its cosine pair.
        if (terms >= 1 && numbers.size() >= 1 + 4 * (terms - 1) + 2) {
            state.tm1FourierConstant = {numbers[1], numbers[2]};
            for (std::size_t k = 0; k + 1 < terms; ++k) {
                state.tm1FourierSin.push_back({numbers[3 + 4 * k], numbers[4 + 4 * k]});
                state.tm1FourierCos.push_back({numbers[5 + 4 * k], numbers[6 + 4 * k]});
            }
        }
        break;
    }
    case ControlCommandId::AuxMirror: {
        const auto numbers = numbersOf(rest);
        if (numbers.size() >= 3)
            state.aux[static_cast<int>(numbers[0])] = {numbers[1], numbers[2]};
        break;
    }
    case ControlCommandId::ObstructedPosition: {
        const auto numbers = numbersOf(rest);
        // Obstructed positions are numbered from 1 on the wire, mirrors from 0.
        if (numbers.size() >= 3)
            state.auxObstructed[static_cast<int>(numbers[0]) - 1] = {numbers[1], numbers[2]};
        break;
    }
    case ControlCommandId::LaserOff:
    case ControlCommandId::LaserAfOn:
        // One laser at a time: the autofocus laser leaves the holograms dark.
        state.laserOn = false;
        break;
    case ControlCommandId::LaserRiOn:
        state.laserOn = true;
        break;
    case ControlCommandId::RiResistance:
    case ControlCommandId::RiResistanceTemporary: {
        // The refractive-index laser's resistance is its DAC value.
        const auto numbers = numbersOf(rest);
        if (!numbers.empty())
            state.dac = numbers.back();
        break;
    }
    case ControlCommandId::Beam: {
        const bool on = command.find(" SET ") != std::string::npos;
        if (command.size() > 3 && command.compare(command.size() - 3, 3, "REF") == 0)
            state.referenceBlocked = !on;
        else if (command.size() > 3 && command.compare(command.size() - 3, 3, "OBJ") == 0)
            state.objectBlocked = !on;
        break;
    }
    case ControlCommandId::WhiteLight:
        if (rest == " 1" || rest == " 0")
            state.whiteLight = rest == " 1";
        break;
    // The unit's other commands leave the light path as it is.
    case ControlCommandId::Handshake:
    case ControlCommandId::WhiteLightBurst:
    case ControlCommandId::ElectronicsRevision:
    case ControlCommandId::SerialNumber:
    case ControlCommandId::Model:
    case ControlCommandId::ParkPosition:
    case ControlCommandId::FluoStart:
    case ControlCommandId::FluoStop:
    case ControlCommandId::FluoTrigger:
    case ControlCommandId::FluoBurst:
    case ControlCommandId::FullTurnPosition:
    case ControlCommandId::RiModulation:
    case ControlCommandId::Trigger:
    case ControlCommandId::Reset:
    case ControlCommandId::AfResistance:
    case ControlCommandId::AfResistanceTemporary:
    case ControlCommandId::Welcome:
    case ControlCommandId::Ping:
        break;
    }
    return true;
}

double OpticalBench::armAngle(const CameraFrameRequest& request) const
{
    std::lock_guard lock(d->mutex);
    const bool hologramMode = request.mode == CameraMode::Calibration || request.mode == CameraMode::Acquisition;
    const auto count = std::max<std::size_t>(1, request.hologramCount);
    // The triggering unit's count is the arm's place, however late the frame reaches the host.
    if (request.turnPosition && hologramMode)
        return 2.0 * PI * static_cast<double>(*request.turnPosition % count) / static_cast<double>(count);
    if (d->state.armRotating && hologramMode)
        return 2.0 * PI * static_cast<double>(request.index % count) / static_cast<double>(count);
    return 2.0 * PI * d->state.armPosition / d->optics.armStepsPerTurn;
}

MirrorPair OpticalBench::tm1Star(double theta) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    MirrorPair value = truth.tm1Constant;
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t axis = 0; axis < 2; ++axis)
            value[axis] +=
                truth.tm1Cos[k][axis] * std::cos((k + 1) * theta) + truth.tm1Sin[k][axis] * std::sin((k + 1) * theta);
    return value;
}

double OpticalBench::opdStar(double theta) const
{
    std::lock_guard lock(d->mutex);
    return d->truth.opdConstant + d->truth.opdCos * std::cos(theta) + d->truth.opdSin * std::sin(theta);
}

MirrorPair OpticalBench::tm1At(double theta) const
{
    std::lock_guard lock(d->mutex);
    const auto& state = d->state;
    if (!state.armRotating || state.tm1FourierCos.empty())
        return state.tm1;
    MirrorPair value = state.tm1FourierConstant;
    for (std::size_t k = 0; k < state.tm1FourierCos.size(); ++k)
        for (std::size_t axis = 0; axis < 2; ++axis)
            value[axis] += state.tm1FourierCos[k][axis] * std::cos((k + 1) * theta)
                           + state.tm1FourierSin[k][axis] * std::sin((k + 1) * theta);
    return value;
}

double OpticalBench::visibility(double theta) const
{
    return visibility(theta, 0.0);
}

double OpticalBench::visibility(double theta, double shift) const
{
    const double best = opdStar(theta);
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    double wire = d->state.opdWire;
    const auto& trajectory = d->state.opdTrajectory;
    if (d->state.armRotating && !trajectory.empty() && !d->state.opdLutWire.empty()) {
        // The entry in force at the arm's position; before the first one the last one holds.
        const int arm = static_cast<int>(std::floor(theta / (2.0 * PI) * d->optics.armStepsPerTurn));
        auto entry = trajectory.upper_bound(arm);
        entry = entry == trajectory.begin() ? std::prev(trajectory.end()) : std::prev(entry);
        if (entry->second >= 0 && static_cast<std::size_t>(entry->second) < d->state.opdLutWire.size())
            wire = d->state.opdLutWire[static_cast<std::size_t>(entry->second)];
    }
    const double opd = wire - truth.opdZeroOffset;
    const double coherence = std::exp(-std::pow((opd - shift - best) / truth.coherenceLength, 2));
    double misalignment = 0.0;
    for (const auto& [mirror, expected] : truth.alignedAux) {
        const auto found = d->state.aux.find(mirror);
        const MirrorPair actual = found == d->state.aux.end() ? MirrorPair{0.0, 0.0} : found->second;
        misalignment += std::pow(actual[0] - expected[0], 2) + std::pow(actual[1] - expected[1], 2);
    }
    return coherence * std::exp(-misalignment / (truth.alignmentWidth * truth.alignmentWidth));
}

double OpticalBench::countsPerUnit(double gain, double exposureMicroseconds, bool laser) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    // Gain spans 0 to 24 dB over its fraction.
    const double gainFactor = std::pow(10.0, std::clamp(gain, 0.0, 1.0) * 24.0 / 20.0);
    double power = 1.0;
    if (laser && !d->state.laserOn)
        power = 0.0;
    else if (laser && truth.dacFull != truth.dacDark)
        power = std::clamp((d->state.dac - truth.dacDark) / (truth.dacFull - truth.dacDark), 0.0, 1.0);
    return truth.countScale * gainFactor * exposureMicroseconds * power;
}

bool OpticalBench::referenceObstructed() const
{
    std::lock_guard lock(d->mutex);
    if (d->state.referenceBlocked)
        return true;
    if (d->state.auxObstructed.empty())
        return false;
    for (const auto& [mirror, position] : d->state.auxObstructed) {
        const auto found = d->state.aux.find(mirror);
        if (found == d->state.aux.end() || found->second != position)
            return false;
    }
    return true;
}

std::optional<std::array<double, 2>> OpticalBench::referenceSpot(int rows, int columns) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    if (truth.referenceSpotCentre.empty())
        return std::nullopt;
    std::array<double, 2> spot{columns / 2.0, rows / 2.0};
    for (const auto& [mirror, centre] : truth.referenceSpotCentre) {
        const auto found = d->state.aux.find(mirror);
        const MirrorPair actual = found == d->state.aux.end() ? MirrorPair{0.0, 0.0} : found->second;
        for (std::size_t axis = 0; axis < 2; ++axis)
            spot[axis] += truth.referenceSpotScale * (actual[axis] - centre[axis]);
    }
    return spot;
}

PlaneData<unsigned char> OpticalBench::render(const CameraFrameRequest& request)
{
    const auto mode = request.mode;
    const int rows = request.window.height > 0               ? request.window.height
                     : mode == CameraMode::HardwareAutofocus ? SENSOR_HEIGHT
                                                             : HOLOGRAM_SIDE;
    const int columns = request.window.width > 0                ? request.window.width
                        : mode == CameraMode::HardwareAutofocus ? SENSOR_WIDTH
                                                                : HOLOGRAM_SIDE;
    // A small frame takes a few milliseconds on one thread. Spread over every core it only adds
    // thread wake-ups, and on a busy machine (several emulated instruments rendering side by
    // side) those cost seconds: frames would come later than a camera's frame time-out.
    std::optional<gpu::ScopedSerialExecution> serial;
    if (std::int64_t(rows) * columns <= SERIAL_RENDER_PIXELS)
        serial.emplace();
    PlaneData<unsigned char> plane(rows, columns);
    std::shared_ptr<MockStagePortController> stage;
    {
        std::lock_guard lock(d->mutex);
        stage = d->stage;
    }
    if (stage) {
        // Read outside the bench's lock: the emulated stage has its own.
        const auto position = stage->currentPosition();
        setStagePosition(
            {position.coord(Axis::X).count(), position.coord(Axis::Y).count(), position.coord(Axis::Z).count()});
    }
    const BenchState state = this->state();
    const BenchTruth truth = this->truth();
    const auto objects = sample();
    const std::uint64_t frameSeed = mix(truth.seed ^ mix(request.index) ^ (std::uint64_t(mode) << 56));
    const double noise = truth.noise;
    unsigned char* out = plane.data();

    // Fills the plane from intensity(r, c) times counts, plus seeded noise.
    const auto expose = [&](double counts, const auto& intensity) {
#pragma omp parallel for
        for (int r = 0; r < rows; ++r) {
            Random random(frameSeed + std::uint64_t(r));
            unsigned char* line = out + std::size_t(r) * columns;
            for (int c = 0; c < columns; ++c)
                line[c] = toCount(counts * intensity(r, c) + noise * random.normal());
        }
    };

    switch (mode) {
    case CameraMode::HardwareAutofocus: {
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, false);
        const double norm = std::hypot(truth.autofocusAxis[0], truth.autofocusAxis[1]);
        const double shift = truth.autofocusSensitivity * (state.stage[2] - truth.autofocusFocusZ) * 1e6;
        const double x = columns / 2.0 + shift * truth.autofocusAxis[0] / norm;
        const double y = rows / 2.0 + shift * truth.autofocusAxis[1] / norm;
        const double width = 2.0 * truth.spotSigma * truth.spotSigma;
        expose(counts, [&](int r, int c) { return 2.0 * std::exp(-((c - x) * (c - x) + (r - y) * (r - y)) / width); });
        break;
    }
    case CameraMode::Fluorescence: {
        const int compartment = request.channel == FluoChannel::DAPI ? 1 : 0;
        std::vector<double> thickness;
        d->projectedPhase(thickness, rows, columns, 0.0, 0.0, objects, compartment);
        // Thickness in micrometres as the stain's density.
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, false) * state.ledIntensity;
        expose(counts, [&](int r, int c) { return 0.2e6 * thickness[std::size_t(r) * columns + c]; });
        break;
    }
    case CameraMode::WhiteLight: {
        const double counts = state.whiteLight ? countsPerUnit(request.gain, request.exposureMicroseconds, false) : 0.0;
        const auto field =
            d->objectField(rows, columns, 0.0, 0.0,
                           (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove, state.stage, objects);
        expose(counts, [&](int r, int c) { return 4.0 * std::norm((*field)[std::size_t(r) * columns + c]); });
        break;
    }
    case CameraMode::Calibration:
    case CameraMode::Acquisition: {
        const double theta = armAngle(request);
        const auto star = tm1Star(theta);
        const auto actual = tm1At(theta);
        const MirrorPair error{actual[0] - star[0], actual[1] - star[1]};
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, true);
        // With the reference blocked the camera sees the object beam's spot, steered by the main mirror;
        // with the object beam blocked, the reference's spot, steered by the auxiliary mirrors.
        const auto reference = mode == CameraMode::Calibration && !referenceObstructed() && state.objectBlocked
                                   ? referenceSpot(rows, columns)
                                   : std::nullopt;
        if ((mode == CameraMode::Calibration && referenceObstructed()) || reference) {
            const double x = reference ? (*reference)[0] : columns / 2.0 + truth.spotScale * error[0];
            const double y = reference ? (*reference)[1] : rows / 2.0 + truth.spotScale * error[1];
            const double width = 2.0 * truth.spotSigma * truth.spotSigma;
            const double aperture = truth.apertureRadius * truth.apertureRadius;
            expose(counts, [&](int r, int c) {
                const double dr = r - rows / 2.0;
                const double dc = c - columns / 2.0;
                if (dr * dr + dc * dc > aperture)
                    return 0.0;
                return 2.0 * std::exp(-((c - x) * (c - x) + (r - y) * (r - y)) / width);
            });
            break;
        }
        // Illumination on its ring in the pupil, tilted by the main mirror's error (a tenth of the
        // spot's pixels per frequency step).
        const double pupilSteps = d->optics.numericalAperture / d->optics.wavelength * d->optics.samplePixel();
        const double ring = d->optics.illuminationRing * pupilSteps;
        // Whole frequency steps: the tilted wave is periodic on the grid, as the transforms assume.
        const double fr = std::round(ring * rows * std::sin(theta) + 0.1 * truth.spotScale * error[1]);
        const double fc = std::round(ring * columns * std::cos(theta) + 0.1 * truth.spotScale * error[0]);
        const auto field =
            d->objectField(rows, columns, fr, fc, (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove,
                           state.stage, objects);
        // Without the object beam only the reference reaches the camera; without the reference (in
        // acquisition mode) only the object wave.
        const double v = state.objectBlocked || referenceObstructed() ? 0.0 : visibility(theta);
        // The object beam passes the objective only while the main mirror's spot lies within the
        // aperture: its intensity falls off over the spot's width at the edge.
        const double offCentre = truth.spotScale * std::hypot(error[0], error[1]);
        const double passed =
            0.5 * std::erfc((offCentre - truth.apertureRadius) / (std::numbers::sqrt2 * truth.spotSigma));
        const float objectGain = state.objectBlocked ? 0.0f : static_cast<float>(passed);
        float referenceGain = referenceObstructed() ? 0.0f : static_cast<float>(truth.referenceIntensity);
        if (truth.originWidth > 0) {
            const double fromMark = (state.opdWire - truth.originMark - truth.opdZeroOffset) / truth.originWidth;
            referenceGain *= static_cast<float>(0.25 + 0.75 * std::exp(-fromMark * fromMark));
        }
        // The reference towards the carrier, as row and column phasors.
        const double kr = d->optics.carrier.first * rows / HOLOGRAM_SIDE;
        const double kc = d->optics.carrier.second * columns / HOLOGRAM_SIDE;
        std::vector<cf> rowPhase(rows);
        std::vector<cf> columnPhase(columns);
        for (int r = 0; r < rows; ++r)
            rowPhase[r] = std::polar(1.0f, static_cast<float>(-2.0 * PI * kr * r / rows));
        for (int c = 0; c < columns; ++c)
            columnPhase[c] = std::polar(1.0f, static_cast<float>(-2.0 * PI * kc * c / columns));
        const cf* object = field->data();
        const float scaled = static_cast<float>(counts);
        // The fringes' amplitude: twice the visibility times the product of both waves' amplitudes.
        const double amplitudes = std::sqrt(std::max(0.0, truth.referenceIntensity) * passed);
        const float twice = static_cast<float>(2.0 * v * amplitudes);
        // Across the field the optical path changes by the truth's slope: a visibility per pixel,
        // interpolated in a table over the field's range of path shifts (one lookup of the state
        // per entry, not per pixel).
        const auto& slope = truth.opdSlope;
        const bool sloped = v > 0.0 && (slope[0] != 0.0 || slope[1] != 0.0);
        std::vector<float> twiceAt;
        if (sloped) {
            const double reach = std::abs(slope[0]) * rows / 2.0 + std::abs(slope[1]) * columns / 2.0;
            constexpr int entries = 257;
            std::vector<double> table(entries);
            for (int i = 0; i < entries; ++i)
                table[std::size_t(i)] = 2.0 * amplitudes * visibility(theta, -reach + 2.0 * reach * i / (entries - 1));
            twiceAt.resize(std::size_t(rows) * columns);
#pragma omp parallel for
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    const double shift = slope[0] * (r - rows / 2.0) + slope[1] * (c - columns / 2.0);
                    const double at = std::clamp((shift + reach) / (2.0 * reach) * (entries - 1), 0.0,
                                                 static_cast<double>(entries - 1));
                    const auto below = std::min(static_cast<std::size_t>(at), std::size_t(entries - 2));
                    const double part = at - static_cast<double>(below);
                    twiceAt[std::size_t(r) * columns + c] =
                        static_cast<float>(table[below] * (1.0 - part) + table[below + 1] * part);
                }
            }
        }
#pragma omp parallel for
        for (int r = 0; r < rows; ++r) {
            Random random(frameSeed + std::uint64_t(r));
            unsigned char* line = out + std::size_t(r) * columns;
            const cf* o = object + std::size_t(r) * columns;
            for (int c = 0; c < columns; ++c) {
                // conj(reference) x object: the reference's phasor is stored conjugated.
                const cf cross = rowPhase[r] * columnPhase[c] * o[c];
                const float fringe = sloped ? twiceAt[std::size_t(r) * columns + c] : twice;
                const float intensity = referenceGain + objectGain * std::norm(o[c]) + fringe * cross.real();
                line[c] = toCount(scaled * intensity + noise * random.normal());
            }
        }
        break;
    }
    }
    return plane;
}

} // namespace zv::devices::bench
