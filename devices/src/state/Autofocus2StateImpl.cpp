/*
 * Finds how many slices the sample lies from focus by reconstructing a volume from the analyser's
 * holograms and passing it to a focus finder. setupTools or setTools must supply the generator and
 * the finder before findFocusOffset runs; resetTools drops them. The offset is stored as well as
 * returned, and displacementMicrometres turns it into a stage move with the voxel depth and
 * inverse index that setupTools recorded.
 */
#include "devices/state/Autofocus2StateImpl.h"

#include "devices/LogAndThrow.h"
#include "devices/support/ICalibrationHelper.h"

#include <algochain/VolumeGeneratorFactory.h>
#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>

namespace zv::devices::state {

namespace {

// The values are matched by position, so their order must follow the fields of
// AutofocusConfiguration. They are read once, at construction; later changes to the helper's
// configuration do not reach this object.
Autofocus2StateImpl::AutofocusConfiguration autofocusValues(const zv::Configuration& configuration)
{
    return {configuration.zOffsetThreshold, configuration.autofocusArmRevPerSec, configuration.minRIContent};
}

} // namespace

Autofocus2StateImpl::Autofocus2StateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                         HologramsAnalyser& analyser)
    : BaseFullTurnStateImpl(parent, calibrationHelper, analyser, HardwareAbstraction::SoftwareAutofocus,
                            static_cast<float>(calibrationHelper->config().autofocusArmRevPerSec), 1),
      m_autofocusConfiguration(autofocusValues(calibrationHelper->config()))
{
}

Autofocus2StateImpl::~Autofocus2StateImpl() = default;

// Works on a copy of the settings, so the caller's regularisation and depth stay as they were. The
// generator and the finder are built from the same dimensions and have to agree on them.
void Autofocus2StateImpl::setupTools(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type)
{
    m_zOffsetThreshold = m_autofocusConfiguration.zOffsetThreshold;
    // The focus search needs the raw volume only, and a fixed depth keeps its time bounded.
    zv::AlgorithmSettings focusSettings(settings);
    focusSettings.regularizationSettings.enabled().setValue(false);
    auto& target = focusSettings.reconstructionSettings.targetDims();
    target.z().setValue(SLICES);
    m_voxelDepth = focusSettings.reconstructionSettings.voxelDepth().value().count();
    m_inverseMediumRI = 1.0 / static_cast<double>(focusSettings.reconstructionData.mountingMediumRI().value());
    logger::getLogger("Devices")->debug("{}:{} Using focus finder of type {}", ZV_HERE, static_cast<int>(type));
    // Slowest axis first: z, y, x. The depth must already be set to SLICES here, or the finder
    // would expect the caller's depth.
    const std::array<int, 3> dims{target.z().value(), target.y().value(), target.x().value()};
    auto generator = zv::volumeGeneratorFactory(type, focusSettings, HOLOGRAM_STEP);
    auto finder = zv::bestFocusFinderFactory(type, dims, m_autofocusConfiguration.minRIContent);
    setTools(std::move(generator), std::move(finder));
    // The test kind's finder reads no volume.
    if (type != zv::VolumeGeneratorType::Test)
        m_volumeDims = dims;
}

// Tools handed in directly carry no expected dimensions, so findFocusOffset skips its size check
// for them and the caller must pair a generator and a finder that match.
void Autofocus2StateImpl::setTools(std::unique_ptr<zv::IVolumeGenerator> generator,
                                   std::unique_ptr<zv::IBestFocusFinder> finder)
{
    m_volumeGenerator = std::move(generator);
    m_focusFinder = std::move(finder);
    m_volumeDims.reset();
}

void Autofocus2StateImpl::resetTools()
{
    m_volumeGenerator.reset();
    m_focusFinder.reset();
    m_volumeDims.reset();
}

// Throws without tools, on a volume of the wrong size and on one without a finite value. In these
// cases the stored offset keeps its earlier value.
int Autofocus2StateImpl::findFocusOffset(const zv::BandPass1024& bandPass)
{
    if (!hasTools())
        logAndThrow<zv::LogicError>(ZV_HERE, "The focus search has no volume generator or focus finder.");
    auto log = logger::getLogger("Devices");
    m_volumeGenerator->run(analyser().holograms(), bandPass);
    const auto volume = std::get<0>(m_volumeGenerator->getResult());
    // The finder reads a whole volume of its own size: anything else would read past the data.
    if (m_volumeDims && (volume.data() == nullptr || volume.dims() != *m_volumeDims)) {
        const auto& d = volume.dims();
        logAndThrow<zv::RuntimeError>(
            ZV_HERE,
            fmt::format("The reconstructed volume is {} x {} x {} slices, the focus search needs {} x {} x {}.", d[0],
                        d[1], d[2], (*m_volumeDims)[0], (*m_volumeDims)[1], (*m_volumeDims)[2]));
    }
    // A failed reconstruction leaves no finite value; the finder would read that as "in focus".
    if (volume.data() != nullptr) {
        const auto& d = volume.dims();
        const float* first = volume.data();
        const float* last =
            first + static_cast<std::size_t>(d[0]) * static_cast<std::size_t>(d[1]) * static_cast<std::size_t>(d[2]);
        // A single finite value is enough to go on. The test for an empty range is needed because
        // none_of is true for one, which would report an empty volume as a failed reconstruction.
        if (first != last && std::none_of(first, last, [](float value) { return std::isfinite(value); }))
            logAndThrow<zv::RuntimeError>(ZV_HERE,
                                          "The reconstructed volume holds no finite value: the focus cannot be found.");
    }
    log->debug("{}:{} Start ZSliceOffset computation...", ZV_HERE);
    m_zSliceOffset = m_focusFinder->find(volume.data());
    log->debug("{}:{} End ZSliceOffset computation = {}", ZV_HERE, m_zSliceOffset);
    return m_zSliceOffset;
}

double Autofocus2StateImpl::displacementMicrometres(int zSliceOffset, double voxelDepth, double inverseMediumRI)
{
    // Slices of the volume are distances in the medium; the stage moves that distance divided by
    // the medium's index.
    return (0 - zSliceOffset * voxelDepth * inverseMediumRI) * 1000000;
}

} // namespace zv::devices::state
