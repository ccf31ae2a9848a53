#include "algochain/VolumeGenerator.h"

#include "algochain/bestFocusFinder/BestFocusFinderFactory.h"
#include "algochain/proc/cuda/CudaException.h"
#include "algochain/procchain/ProcChainCudaBackPropagate.h"
#include "algochain/procchain/ProcChainCudaRegularize.h"
#include "algochain/procchain/ProcChainRytovMulti.h"
#include "algochain/proc/utils/Extremes.h"

#include <cuda/Cuda.h>
#include <diagnostics/Diagnose.h>
#include <logging/Logger.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace zv::algochain {

namespace {

constexpr std::uint64_t FOUR_GIB = 4294967296ull;
constexpr std::uint64_t THREE_GIB = 3221225472ull;

/// How many times as deep as the volume the grid a regularised reconstruction runs on is, at the
/// volume's plane spacing (the volume is its central planes): twice when the field is at least
/// twice as wide as the volume is deep. On such a volume's own grid the axial frequency step is
/// more than twice the lateral one, the frequencies next to the lateral axis, which the
/// illuminations only half reach, keep too little, and the regularisation, which fills in what
/// they miss, has too few empty planes to fill it in against: a cell's contrast then follows its
/// height (on 96 planes of 0.37 um under a field 103 um wide the flatter cells' cores came back
/// at a third of theirs). Three times as deep took the regularisation past the acquisition's
/// patience once at 1024 x 1024 holograms, and other depths there gave no better: 144 planes 0.61 to 1.31 of their
/// step, 240 planes 0.61 to 1.32, 280 (as deep as the field is wide) 0.66 to 1.40 for 2.5 times
/// the regularisation's time, against 0.70 to 1.32 at 192. Under a field 1.5 times as wide
/// (512 x 512 holograms) twice the planes raised the lowest cores but took the tallest cells' past
/// 1.35 of their step now and then, and 140 to 150 planes (as deep as the field is wide) raised
/// them to 0.80 to 0.85 but moved the volume's projection 0.17 to 0.21 voxel along y off the
/// sample's, and 160 planes left them at 0.54: such a volume keeps its own grid. That move is the
/// halos of the suite's field of cells, not an axis of the grid or of the optics: with the cells
/// transposed it is along x, mirrored along y it changes sign, with the illuminations transposed
/// it stays, a lone cell at the field's centre lies within 0.03 voxel of its place, and 128 to
/// 136 planes move it along x as well (0.09 to 0.14). A bound on the grid's planes outside the
/// volume, no imaginary part or an axial window even about 0 left the cores or the move as they
/// were; the volume's mean index kept from the fields' zero frequencies brought the move at 144
/// planes to 0.14 only. (All measured on an emulated instrument whose pupil was narrower than its
/// configured band-pass, the illuminations' ring at 0.42 instead of 0.6.)
int axialPadding(const ReconstructionData& data, const ReconstructionSettings& reconstruction)
{
    const double width = data.hologramDimensions().x().value() * data.cameraPixelSize().height().value().count()
                         / data.magnification().value();
    const double depth = reconstruction.targetDims().z().value() * reconstruction.voxelDepth().value().count();
    return width >= 2.0 * depth ? 2 : 1;
}

/// The depth central planes of frame (the first (frame's depth - depth) / 2 left out), with the
/// depth of its record set to theirs and its value range to theirs, or to that of rangeOf.
template <class Frame>
Frame centralPlanes(const Frame& frame, int depth, const framedata::RIVol* rangeOf = nullptr)
{
    const auto dims = frame.dims();
    if (dims[0] == depth)
        return frame;
    const std::size_t slice = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    const std::size_t n = slice * static_cast<std::size_t>(depth);
    auto data = std::make_unique_for_overwrite<float[]>(n);
    std::memcpy(data.get(), frame.data() + static_cast<std::size_t>((dims[0] - depth) / 2) * slice, n * sizeof(float));
    auto record = frame.annotations();
    record.depth().setValue(depth);
    if (rangeOf != nullptr) {
        record.minRIValue().setValue(rangeOf->annotations().minRIValue().value());
        record.maxRIValue().setValue(rangeOf->annotations().maxRIValue().value());
    } else {
        const auto [low, high] = extremes(data.get(), n);
        record.minRIValue().setValue(low);
        record.maxRIValue().setValue(high);
    }
    return Frame({depth, dims[1], dims[2]}, std::move(data), record);
}

std::string_view source()
{
    return logger::sourceName(__FILE__);
}

/// processing is false again on every way out of a run, so a failed run does not disable the
/// generator for good.
class ProcessingFlag
{
public:
    explicit ProcessingFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ProcessingFlag() { m_flag = false; }
    ProcessingFlag(const ProcessingFlag&) = delete;
    ProcessingFlag& operator=(const ProcessingFlag&) = delete;

private:
    bool& m_flag;
};

/// A CUDA exception leaving a run is logged as critical and passed on unchanged; every other
/// exception passes unlogged.
template <class F>
void guarded(int line, F&& work)
{
    try {
        work();
    } catch (const CudaException& e) {
        logger::getLogger("Algochain")
            ->critical("{}:{} CUDA Exception in VolumeGenerator: {}", source(), line, e.what());
        throw;
    }
}

/// The slices a roll by offset of a volume of dims sets aside (the shorter side), as elements.
std::size_t asideElements(const std::array<int, 3>& dims, int offset)
{
    const int depth = dims[0];
    if (depth <= 0)
        return 0;
    const int shift = (offset % depth + depth) % depth;
    return static_cast<std::size_t>(std::min(shift, depth - shift)) * static_cast<std::size_t>(dims[1])
           * static_cast<std::size_t>(dims[2]);
}

/// rollSlices in place: new slice z is old slice (z + offset) mod depth; aside holds
/// asideElements(dims, offset) elements.
void rollInPlace(float* data, const std::array<int, 3>& dims, int offset, float* aside)
{
    const int depth = dims[0];
    if (depth <= 0)
        return;
    const std::size_t slice = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    const int shift = (offset % depth + depth) % depth;
    const int rest = depth - shift;
    if (shift == 0)
        return;
    // The first shift slices go to the end, the rest to the start: the shorter side waits aside.
    const std::size_t headBytes = static_cast<std::size_t>(shift) * slice * sizeof(float);
    const std::size_t restBytes = static_cast<std::size_t>(rest) * slice * sizeof(float);
    float* const restStart = data + static_cast<std::size_t>(shift) * slice;
    float* const headTarget = data + static_cast<std::size_t>(rest) * slice;
    if (shift <= rest) {
        std::memcpy(aside, data, headBytes);
        std::memmove(data, restStart, restBytes);
        std::memcpy(headTarget, aside, headBytes);
    } else {
        std::memcpy(aside, restStart, restBytes);
        std::memmove(headTarget, data, headBytes);
        std::memcpy(data, aside, restBytes);
    }
}

/// The back-propagation's work on each field that needs no other field, for the Rytov chain's
/// workers done with their last hologram while the others finish theirs.
ProcChainRytovMulti::IdleWork aheadOf(ProcChainCudaBackPropagate& chain)
{
    return {[&chain](std::size_t count) { chain.expectFields(count); },
            [&chain](std::size_t position, std::size_t worker, const ProcChainRytovMulti::Field& field) {
                chain.prepareAhead(position, worker, field);
            }};
}

} // namespace

struct VolumeGenerator::Private
{
    std::unique_ptr<ProcChainRytovMulti> rytov;
    std::unique_ptr<ProcChainCudaBackPropagate> backPropagate;
    std::unique_ptr<ProcChainCudaRegularize<float2>> regularize;
    std::unique_ptr<IBestFocusFinder> finder;
    framedata::HoloStack stack;
    framedata::ImagRIVol imaginary;
    framedata::RIVol real;
    bool processing = false;
    std::shared_ptr<diagnostics::Context> context;
    bool digitalRefocus = true;
    int depth = 0;    // the volumes'
    int gathered = 0; // the planes they are reconstructed on

    // The volumes take the place of the result; the result's elements, once nothing else holds
    // them, go back to the back-propagation for its next volumes, or else to the regularisation.
    void replaceResult(ProcChainCudaBackPropagate::Volumes volumes)
    {
        ProcChainCudaBackPropagate::Volumes previous{real, imaginary};
        std::tie(real, imaginary) = std::move(volumes);
        backPropagate->recycle(previous);
        if (regularize)
            regularize->recycle(previous);
    }

    // The fields' volumes become the result; the fields' elements, which the call's copies
    // no longer share once it returns, go back to the Rytov chain for its next fields.
    void backPropagateAndRecycle(ProcChainRytovMulti::Fields& fields)
    {
        replaceResult((*backPropagate)(fields));
        rytov->recycle(fields);
    }

    // The result's slices rolled by offset, as rollSlices rolls them: in its own elements when no
    // other frame shares them, otherwise into new volumes in its place. What the roll sets aside
    // is made before anything moves, so that a failure leaves the result as it was.
    void rollResult(int offset)
    {
        if (real.sharesElements() || imaginary.sharesElements() || real.dims() != imaginary.dims()) {
            replaceResult({rollSlices(real, offset), rollSlices(imaginary, offset)});
            return;
        }
        const auto aside = std::make_unique_for_overwrite<float[]>(asideElements(real.dims(), offset));
        rollInPlace(real.data(), real.dims(), offset, aside.get());
        rollInPlace(imaginary.data(), imaginary.dims(), offset, aside.get());
    }
};

VolumeGenerator::VolumeGenerator(const AlgorithmSettings& settings, unsigned char holoStep)
    : VolumeGenerator(settings, holoStep, [](const std::array<int, 3>& dims) {
          return bestFocusFinderFactory(VolumeGeneratorType::GPU, dims, 0.0005);
      })
{
}

VolumeGenerator::VolumeGenerator(const AlgorithmSettings& settings, unsigned char holoStep,
                                 const FinderFactory& finderFactory)
    : d(std::make_unique<Private>())
{
    if (const auto global = diagnostics::globalContext())
        d->context = global->createSubcontext("VolumeGenerator");
    d->digitalRefocus = true;
    const std::uint64_t memory = Cuda::totalGlobalMemory();
    const ReconstructionData& data = settings.reconstructionData;
    const ReconstructionSettings& reconstruction = settings.reconstructionSettings;
    const RegularizationSettings& regularization = settings.regularizationSettings;
    d->rytov = std::make_unique<ProcChainRytovMulti>(
        memory <= FOUR_GIB ? 6 : 12, holoStep, data.hologramDimensions().x().value(),
        data.hologramDimensions().y().value(), reconstruction.rytovDimensions().x().value(),
        reconstruction.rytovDimensions().y().value(), static_cast<float>(reconstruction.apodization().value()),
        reconstruction.maxWrappedPixels().value());
    const bool regularised = regularization.enabled().value() && memory >= THREE_GIB;
    const std::array<int, 3> dims = reconstruction.targetDims().asArray();
    d->depth = dims[0];
    d->gathered = regularised ? dims[0] * axialPadding(data, reconstruction) : dims[0];
    ReconstructionSettings gathering(reconstruction);
    gathering.targetDims().z().setValue(d->gathered);
    d->backPropagate = std::make_unique<ProcChainCudaBackPropagate>(gathering, data);
    if (regularised) {
        logger::getLogger("Algochain")
            ->info("{}:{} Regularisation enabled in VolumeGenerator, on a grid of {} planes", source(), __LINE__,
                   d->gathered);
        d->regularize = std::make_unique<ProcChainCudaRegularize<float2>>(
            std::array<int, 3>{d->gathered, dims[1], dims[2]}, data.bandpass().radius().value(),
            data.wavelength().value().count(), static_cast<double>(data.mountingMediumRI().value()),
            static_cast<float>(regularization.riDiffConvergenceThreshold().value()),
            regularization.unconvergedPixelsCountConvergenceThreshold().value(),
            regularization.maximumIterations().value(), regularization.fourierWindowRadius().value(),
            // The axial window's ends are axial frequencies, counted in the grid's steps.
            regularization.fourierWindowBottom().value() * (d->gathered / d->depth),
            regularization.fourierWindowTop().value() * (d->gathered / d->depth),
            regularization.fourierWindowRadialApod().value(), regularization.fourierWindowAxialApod().value(),
            regularization.nonPositivityOn().value());
        d->finder = finderFactory(dims);
    }
}

VolumeGenerator::~VolumeGenerator() = default;

std::tuple<framedata::RIVol, framedata::ImagRIVol> VolumeGenerator::getResult() const
{
    return {d->real, d->imaginary};
}

bool VolumeGenerator::processing() const
{
    return d->processing;
}

void VolumeGenerator::enableDigitalRefocus(bool enable)
{
    d->digitalRefocus = enable;
}

void VolumeGenerator::run(const framedata::HoloStack& stack)
{
    ProcessingFlag flag(d->processing);
    const auto logger = logger::getLogger("Algochain");
    const auto& record = stack.annotations();
    const std::string well = record.location().well().wellName();
    const int gridscan = record.gridscanIndex().value();
    const int cycle = record.cycleNumber().value();
    logger->info("{}:{} Starting VolumeGenerator/Reconstruction (Cycle={},Loc={},GSIdx={})", source(), __LINE__, cycle,
                 well, gridscan);
    const std::array<int, 4> withRegularisation{0, 62, 66, 100};
    const std::array<int, 4> without{0, 92, 100, 100};
    const std::array<int, 4>& marks = d->regularize ? withRegularisation : without;

    guarded(__LINE__, [&] {
        emit progress(marks[0]);
        ProcChainRytovMulti::Fields fields = d->rytov->run(stack, aheadOf(*d->backPropagate));
        emit progress(marks[1]);
        d->backPropagateAndRecycle(fields);
        emit progress(marks[2]);

        if (d->finder && d->digitalRefocus) {
            // Found in the planes the volume keeps; rolled over all of them.
            const std::size_t slice =
                static_cast<std::size_t>(d->real.dims()[1]) * static_cast<std::size_t>(d->real.dims()[2]);
            const int offset =
                d->finder->find(d->real.data() + static_cast<std::size_t>((d->gathered - d->depth) / 2) * slice);
            logger->debug("{}:{} VolumeGenerator (Loc={},GSIdx={},cycle={}). ZSliceOffset={}", source(), __LINE__, well,
                          gridscan, cycle, offset);
            const bool applied = offset != 0;
            std::shared_ptr<diagnostics::Context> context = d->context ? d->context : diagnostics::globalContext();
            if (context)
                context->addDiagnostic(__FILE__, __LINE__, "refocus",
                                       refocusRecord(well, cycle, gridscan, offset, applied));
            if (applied) {
                logger->trace("{}:{} Applying digital refocus with shift {}", source(), __LINE__, offset);
                d->rollResult(offset);
            }
        }
        if (d->regularize) {
            const auto index =
                static_cast<float>(static_cast<double>(d->real.annotations().mountingMediumRI().value()));
            // Apart from the call: the copies of the result it was given are gone before the
            // result is handed back, which they would otherwise still share.
            auto regularised = (*d->regularize)(float2{index, 0.0f}, d->real, d->imaginary);
            d->replaceResult(std::move(regularised));
            d->replaceResult({centralPlanes(d->real, d->depth), centralPlanes(d->imaginary, d->depth)});
            emit progress(marks[3]);
        }
    });
    logger->info("{}:{} Ending VolumeGenerator/Reconstruction (Cycle={},Loc={},GSIdx={})", source(), __LINE__, cycle,
                 well, gridscan);
    d->processing = false;
    d->stack = stack;
    emit resultReady(d->stack, d->real);
}

void VolumeGenerator::run(const std::vector<PlaneData<unsigned char>>& planes, const BandPass1024& bandpass)
{
    ProcessingFlag flag(d->processing);
    const auto logger = logger::getLogger("Algochain");
    logger->debug("{}:{} Starting VolumeGenerator/AFP2", source(), __LINE__);
    guarded(__LINE__, [&] {
        ProcChainRytovMulti::Fields fields =
            d->rytov->run(planes, {bandpass.coordI().value(), bandpass.coordJ().value(), bandpass.radius().value()},
                          aheadOf(*d->backPropagate));
        d->backPropagateAndRecycle(fields);
        // The back-propagation's imaginary volume carries the real one's range.
        framedata::RIVol real = centralPlanes(d->real, d->depth);
        framedata::ImagRIVol imaginary = centralPlanes(d->imaginary, d->depth, &real);
        d->replaceResult({std::move(real), std::move(imaginary)});
    });
    logger->debug("{}:{} Ending VolumeGenerator/AFP2", source(), __LINE__);
}

std::string refocusRecord(const std::string& well, int cycle, int gridscan, int offset, bool applied)
{
    std::string quoted = "\"";
    for (const char ch : well) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (c < 0x20) {
            quoted += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            quoted += ch;
        }
    }
    quoted += '"';
    return fmt::format("{{\"well\":{}, \"cycle\":{}, \"gridscan\":{}, \"offset\":{}, \"applied\":{}}}", quoted, cycle,
                       gridscan, offset, applied ? 1 : 0);
}

template <class Frame>
Frame rollSlices(const Frame& frame, int offset)
{
    const auto dims = frame.dims();
    const int depth = dims[0];
    const std::size_t slice = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    std::unique_ptr<float[]> data(new float[slice * static_cast<std::size_t>(depth)]);
    for (int z = 0; z < depth; ++z) {
        const int from = ((z + offset) % depth + depth) % depth;
        std::memcpy(data.get() + static_cast<std::size_t>(z) * slice,
                    frame.data() + static_cast<std::size_t>(from) * slice, slice * sizeof(float));
    }
    return Frame(dims, std::move(data), frame.annotations());
}

template framedata::RIVol rollSlices(const framedata::RIVol&, int);
template framedata::ImagRIVol rollSlices(const framedata::ImagRIVol&, int);

} // namespace zv::algochain
