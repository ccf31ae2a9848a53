#pragma once

// Background subtraction of refractive-index volumes, by refractive index and gradient norm: a
// GradientNorm3D step "RiGrad before BackgroundSubstraction" after the input step, then the
// preview step RIBackgroundSubtraction "BackgroundSubstraction".

#include <processing/ppmgmt/BackgroundSubtraction.h>

#include <algochain/parameters/ValRange.h>
#include <framestore/FrameKinds.h>

#include <optional>
#include <vector>

namespace zv::postprocessing {

class BackgroundSubtractionRI : public BackgroundSubtraction
{
    Q_OBJECT

public:
    BackgroundSubtractionRI();
    ~BackgroundSubtractionRI() override;

public slots:
    void onSettingsChanged(zv::algochain::parameters::ValRange<cuComplex> settings);
    void onApply(zv::algochain::parameters::ValRange<cuComplex> settings);
    /// Otsu's thresholds of the latest volume and of its gradient norm; nothing without both.
    void onEstimate();

private:
    void setup_specific_connections() override;
    void attach_input_specific_listeners() override;
    void detach_input_specific_listeners() override;
    void specific_selfInsertAfterStep() override;
    void specific_replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                                    zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    void specific_selfUnsetChain() override;
    processing::StepIdentifier::DefinedProcessing subtraction_type() const override;
    void forget_removed_step(zv::processing::StepIdentifier::IdPtr step) override;
    /// The input step's refractive-index range from its annotations; {0, 0} without a volume there.
    std::vector<double> get_input_min_max();

    processing::StepIdentifier::IdPtr m_gradientStep = nullptr;
    algochain::parameters::ValRange<float2> m_settings;
    std::optional<framedata::RIVol> m_cachedInput;
    std::optional<framedata::RIGradVol> m_cachedGradient;
};

} // namespace zv::postprocessing
