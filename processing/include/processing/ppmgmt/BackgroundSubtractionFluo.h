#pragma once

// Background subtraction of 8-bit fluorescence images, by intensity: the preview step is a
// FluoBackgroundSubtraction named "BackgroundSubstraction" after the input step.

#include <processing/ppmgmt/BackgroundSubtraction.h>

#include <algochain/parameters/ValRange.h>
#include <framestore/FrameKinds.h>

#include <optional>

namespace zv::postprocessing {

class BackgroundSubtractionFluo : public BackgroundSubtraction
{
    Q_OBJECT

public:
    BackgroundSubtractionFluo();
    ~BackgroundSubtractionFluo() override;

public slots:
    void onSettingsChanged(zv::algochain::parameters::ValRange<unsigned char> settings);
    void onApply(zv::algochain::parameters::ValRange<unsigned char> settings);
    /// Otsu's threshold of the latest input; nothing without one.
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

    algochain::parameters::ValRange<unsigned char> m_settings;
    std::optional<framedata::FluoImage> m_cachedInput;
};

} // namespace zv::postprocessing
