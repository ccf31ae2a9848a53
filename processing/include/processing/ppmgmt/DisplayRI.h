#pragma once

// The display of refractive-index volumes: RIToRGBA through the chosen colour map and range,
// then the z slice 47 + offset, copied into an image. Pre-processed images come from two steps
// hung off the pipeline's current step; previews run through the stage's own chain.

#include <processing/ppmgmt/Display.h>

#include <algochain/parameters/RiToRgba.h>
#include <framestore/FrameKinds.h>

namespace zv::postprocessing {

class DisplayRI : public Display
{
    Q_OBJECT

public:
    /// The slice shown for the offset 0.
    static constexpr int BASE_SLICE = 47;

    DisplayRI();
    ~DisplayRI() override;

    /// The plane's rows as scan lines, each element's four bytes as red, green, blue and alpha.
    /// A plane without elements gives a null image.
    static QImage toImage(const framedata::StainedRIPlane& plane);

public slots:
    void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) override;
    void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                           zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    /// Volumes become post-processed images; other values are dropped.
    void onPostProcessedData(const boost::any& data) override;
    void setColorMap(const zv::ColorMap* func) override;
    void setDynamicRange(float min, float max) override;
    /// Shows slice 47 + slice.
    void setZSlice(int slice);
    /// Removes the two pre-processing steps; the preview chain stays.
    void unsetChain() override;

private:
    void configure_post_chain();
    void emit_processed_image(framedata::StainedRIPlane plane, bool post);
    void setup_connections() override;
    void setup_parameters() override;
    void attach_listeners() override;
    void detach_listeners() override;

protected:
    void forget_removed_step(zv::processing::StepIdentifier::IdPtr step) override;

private:
    /// Sets the colour parameters of the pre and post steps; false when refused.
    bool apply_rendering(const algochain::parameters::RiToRgba& rendering, const char* where);

    std::unique_ptr<Listener> m_postListener;
    std::shared_ptr<processing::Chain> m_postChain;
    std::shared_ptr<processing::DataProvider> m_postSource;
    std::unique_ptr<processing::FrameProcessor> m_postFrameProcessor;
    processing::StepIdentifier::IdPtr m_preColorStep = nullptr;
    processing::StepIdentifier::IdPtr m_preSliceStep = nullptr;
    processing::StepIdentifier::IdPtr m_postColorStep = nullptr;
    processing::StepIdentifier::IdPtr m_postSliceStep = nullptr;
    algochain::parameters::RiToRgba m_rendering;
    int m_sliceIndex = BASE_SLICE;
};

} // namespace zv::postprocessing
