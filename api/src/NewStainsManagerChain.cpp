// The stains manager's processing chain: its fixed steps, their parameters, the display mode
// that decides which outputs are listened to (and so computed), the RI switch and the data source.

#include "api/NewStainsManager.h"

#include "StainManagerListener.h"

#include <logging/Logger.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>

namespace zv {

namespace {

using SI = processing::StepIdentifier;

std::shared_ptr<spdlog::logger> apiLog()
{
    return logger::getLogger("Api");
}

/// The plane of "Compose2DOnlyFluo", which composes the fluorescence images alone.
std::pair<std::array<int, 2>, annotations::PlaneAnnotations> fluoOnlyPlane()
{
    const annotations::VolumeAnnotations volume(
        annotations::VolumeAnnotations::VoxelSize(Distance(0.0), Distance(0.0), Distance(0.0)), 1, RIType(0.0),
        RIType(0.0), 0.0, 0.0, annotations::Annotations());
    return {{512, 512}, annotations::PlaneAnnotations(volume, 0)};
}

} // namespace

void NewStainsManager::insert_self_into_chain()
{
    const StepId source = &processing::Chain::sourceRiVol;
    m_riRgbaStep = m_chain->addProcessing(SI::RIToRGBA, {source}, "RI Rgba");
    m_riGradStep = m_chain->addProcessing(SI::GradientNorm3D, {source}, "RI Grad");
    m_sliceRiRgbaStep = m_chain->addProcessing(SI::Slice, {m_riRgbaStep}, "slice RI Rgba");
    m_sliceRiGradStep = m_chain->addProcessing(SI::Slice, {m_riGradStep}, "slice RI Grad");
    std::vector<StepId> fluoAlphas;
    std::vector<StepId> fluoVolumes;
    for (FluoChannel channel : getAllFluoChannels()) {
        const std::string name = fluoChannelToString(channel);
        FluoSteps steps;
        steps.getter =
            m_chain->addProcessing(SI::GetFluoFromMap, {&processing::Chain::sourceFluo}, "FluoGetter " + name);
        steps.alpha = m_chain->addProcessing(SI::FluoToAlpha2D, {steps.getter}, "FluoAlpha " + name);
        steps.volume = m_chain->addProcessing(SI::AsVol, {steps.alpha}, "FluoAsVol " + name);
        m_fluoSteps[channel] = steps;
        fluoAlphas.push_back(steps.alpha);
        fluoVolumes.push_back(steps.volume);
    }
    m_compose2DStep = m_chain->addProcessing(SI::ComposeRGBA2D, fluoAlphas, "Compose2D");
    m_compose2DOnlyFluoStep = m_chain->addProcessing(SI::ComposeRGBA2D, fluoAlphas, "Compose2DOnlyFluo");
    m_compose3DOnlyFluoStep = m_chain->addProcessing(SI::AsVol, {m_compose2DOnlyFluoStep}, "Compose3DOnlyFluo");
    m_compose3DNoFluoStep = m_chain->addProcessing(SI::ComposeRGBA3D, {}, "Compose3D no fluo");
    m_compose3DWithFluoStep = m_chain->addProcessing(SI::ComposeRGBA3D, fluoVolumes, "Compose 3D with Fluo");
    m_overlay2DStep = m_chain->addProcessing(SI::Overlay2D, {m_sliceRiRgbaStep, m_compose2DStep}, "Overlay2D");
    m_overlay3DStep = m_chain->addProcessing(SI::Overlay3D, {m_riRgbaStep, m_compose3DWithFluoStep}, "Overlay3D");
    m_sliceOverlay3DNoFluoStep = m_chain->addProcessing(SI::Slice, {m_overlay3DStep}, "Slice Overlay3D no fluo");
}

void NewStainsManager::set_chain_parameters()
{
    set_ri_rgba_step_params();
    give_slice_to_slice_steps();
    m_chain->setStepParameter(m_overlay2DStep, m_opacity);
    m_chain->setStepParameter(m_overlay3DStep, m_opacity);
    m_chain->setStepParameter(m_compose2DOnlyFluoStep, fluoOnlyPlane());
    m_chain->setStepParameter(m_compose3DOnlyFluoStep, 1);
    for (FluoChannel channel : getAllFluoChannels()) {
        const FluoSteps& steps = m_fluoSteps.at(channel);
        m_chain->setStepParameter(steps.getter, channel);
        m_chain->setStepParameter(steps.alpha, m_fluoParams.at(channel));
        m_chain->setStepParameter(steps.volume, m_sliceCount);
    }
    for (const auto& [id, entry] : m_stains) {
        const Stainwise& stain = std::get<Stainwise>(entry);
        m_chain->setStepParameter(m_stain2DSteps.at(id), stain);
        m_chain->setStepParameter(m_stain3DSteps.at(id), stain);
        m_chain->setStepParameter(m_stainPropertiesSteps.at(id), stain);
    }
}

void NewStainsManager::set_ri_rgba_step_params()
{
    algochain::parameters::RiToRgba parameters = m_riToRgba;
    // Stains and fluorescence are painted over a grey RI image.
    if (m_currentMode != Mode::RI) {
        parameters.colorMap = &ColorMap::GRAYSCALE;
    }
    m_chain->setStepParameter(m_riRgbaStep, parameters);
}

void NewStainsManager::give_slice_to_slice_steps()
{
    m_chain->setStepParameter(m_sliceRiRgbaStep, m_currentSlice);
    m_chain->setStepParameter(m_sliceRiGradStep, m_currentSlice);
    m_chain->setStepParameter(m_sliceOverlay3DNoFluoStep, m_currentSlice);
}

void NewStainsManager::listen(StepId step, bool listening)
{
    if (listening) {
        m_frameProcessor->listenToStepData(step, m_listener.get());
    } else {
        m_frameProcessor->stopListeningToStepData(step, m_listener.get());
    }
}

void NewStainsManager::setMode(Mode mode)
{
    setMode(mode, false);
}

void NewStainsManager::setMode(Mode mode, bool force)
{
    if (!m_frameProcessor) {
        return;
    }
    if (!force && (m_riChainDisabled || mode == m_currentMode)) {
        return;
    }
    m_currentMode = mode;
    apiLog()->trace("{}:{} Setting mode to {} (RI={}, 2D={}, 3D={}, Export={})", ZV_HERE, static_cast<int>(mode),
                    static_cast<int>(Mode::RI), static_cast<int>(Mode::TwoD), static_cast<int>(Mode::ThreeD),
                    static_cast<int>(Mode::Export));
    const auto shows = [this](Mode shown) { return !m_riChainDisabled && m_currentMode == shown; };
    listen(m_compose3DNoFluoStep, shows(Mode::ThreeD));
    listen(m_sliceOverlay3DNoFluoStep, shows(Mode::ThreeD));
    listen(m_overlay2DStep, shows(Mode::TwoD));
    listen(m_riRgbaStep, shows(Mode::RI));
    listen(m_sliceRiRgbaStep, shows(Mode::RI));
    listen(m_overlay3DStep, shows(Mode::Export));
    listen(m_compose2DOnlyFluoStep, m_riChainDisabled);
    listen(m_compose3DOnlyFluoStep, m_riChainDisabled);
    for (const auto& [id, step] : m_stainPropertiesSteps) {
        listen(step, shows(Mode::ThreeD));
    }
    set_ri_rgba_step_params();
    emit modeChanged(m_currentMode);
}

NewStainsManager::Mode NewStainsManager::mode() const
{
    return m_currentMode;
}

int NewStainsManager::numberOfSlices() const
{
    return m_sliceCount;
}

int NewStainsManager::currentZ() const
{
    // An index left one past the end by a thinner volume counts as the middle too.
    return m_currentSlice >= m_sliceCount ? m_sliceCount / 2 : m_currentSlice;
}

bool NewStainsManager::skipRiChain() const
{
    return m_riChainDisabled;
}

void NewStainsManager::enableRiProcessingChain()
{
    apiLog()->debug("{}:{} enabling Ri Processing Chain", ZV_HERE);
    m_riChainDisabled = false;
    setMode(m_currentMode, true);
}

void NewStainsManager::disableRiProcessingChain()
{
    apiLog()->debug("{}:{} disabling Ri Processing Chain", ZV_HERE);
    m_riChainDisabled = true;
    m_sliceCount = 1;
    setMode(m_currentMode, true);
}

void NewStainsManager::setDataSource(SourceProviders source)
{
    if (m_frameProcessor && m_frameProcessor->sourceProvidersAreSameAs(source)) {
        return;
    }
    emit canCreateStainChanged(false);
    // The new processor is complete before the old one goes.
    auto processor = std::make_unique<processing::FrameProcessor>(source, m_chain, this);
    std::swap(m_frameProcessor, processor);
    processor.reset();
    listen(&processing::Chain::sourceRiVol, true);
    listen(m_riGradStep, true);
    if (m_riChainDisabled) {
        disableRiProcessingChain();
    }
    setMode(m_currentMode, true);
}

void NewStainsManager::setColorMap(const ColorMap* map)
{
    m_riToRgba.colorMap = map;
    set_ri_rgba_step_params();
}

void NewStainsManager::setGlobalRiMinMax(const std::pair<double, double>& range)
{
    m_riToRgba.riRange = range;
    set_ri_rgba_step_params();
}

void NewStainsManager::setOpacity(int percent)
{
    const float value = static_cast<float>(percent) / 100.0f;
    if (value == m_opacity) {
        return;
    }
    m_opacity = value;
    m_chain->setStepParameter(m_overlay2DStep, m_opacity);
    m_chain->setStepParameter(m_overlay3DStep, m_opacity);
}

void NewStainsManager::setZSlice(int offset)
{
    const int z = offset + m_sliceCount / 2;
    if (z == m_currentSlice || z < 0 || z >= m_sliceCount) {
        return;
    }
    m_currentSlice = z;
    give_slice_to_slice_steps();
}

void NewStainsManager::expectSliceCount(int count)
{
    if (count <= 0) {
        return;
    }
    m_sliceCount = count;
    // An index equal to the slice count is already past the end of the new volume.
    if (m_currentSlice >= m_sliceCount) {
        m_currentSlice = m_sliceCount / 2;
        give_slice_to_slice_steps();
    }
}

bool NewStainsManager::check_stains_ri_compatibility(std::map<int, Stainwise> stains,
                                                     annotations::RIGradVol annotations) const
{
    if (stains.empty()) {
        return true;
    }
    const double minimum = static_cast<double>(annotations.minRIValue().value());
    const double maximum = static_cast<double>(annotations.maxRIValue().value());
    for (const auto& [id, stain] : stains) {
        if (maximum >= stain.stainRegion.indexMin && stain.stainRegion.indexMax >= minimum) {
            return true;
        }
    }
    return false;
}

} // namespace zv
