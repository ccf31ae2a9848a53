#pragma once

// The display of one fluorescence channel: the 8-bit image of the pipeline's current step as an
// opaque grey image. Adds no step of its own.

#include <processing/ppmgmt/Display.h>

#include <framestore/FrameKinds.h>

namespace zv::postprocessing {

class DisplayFluo : public Display
{
    Q_OBJECT

public:
    DisplayFluo();
    ~DisplayFluo() override;

    /// Each value v becomes the pixel (v, v, v, 255); an image without elements gives a null image.
    static QImage toImage(const framedata::FluoImage& image);

public slots:
    void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) override;
    void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                           zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    void onPostProcessedData(const boost::any& data) override;
    void setColorMap(const zv::ColorMap* func) override;
    void setDynamicRange(float, float) override;
    void unsetChain() override;

private:
    void emit_processed_image(framedata::FluoImage image, bool post);
    void setup_connections() override;
    void setup_parameters() override;
    void attach_listeners() override;
    void detach_listeners() override;
};

} // namespace zv::postprocessing
