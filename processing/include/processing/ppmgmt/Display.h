#pragma once

// A display stage: turns the pipeline's current data (the pre-processed image) and the previews
// that other stages publish (the post-processed image) into RGBA8888 images. Images go to the
// receivers by value (QImage shares its pixels implicitly). Lives on the user-interface thread.

#include <processing/ppmgmt/Listener.h>
#include <processing/ppmgmt/PostProcessing.h>

#include <QImage>

#include <memory>

namespace zv {
struct ColorMap;
}

namespace zv::postprocessing {

class Display : public PostProcessing
{
    Q_OBJECT

public:
    ~Display() override;

signals:
    void preProcessedImage(QImage image);
    void postProcessedImage(QImage image);

public slots:
    void setChain(std::shared_ptr<zv::processing::Chain> chain) override;
    /// Detaches from the frame processor held, then attaches to the given one (none when empty).
    void setFrameProcessor(std::shared_ptr<zv::processing::FrameProcessor> frameProcessor) override;
    virtual void setColorMap(const zv::ColorMap* func) = 0;
    virtual void setDynamicRange(float min, float max) = 0;
    virtual void onPostProcessedData(const boost::any& data) = 0;

protected:
    Display();

    std::shared_ptr<processing::Chain> m_chain;
    std::shared_ptr<processing::FrameProcessor> m_frameProcessor;
    std::unique_ptr<Listener> m_listener;
    processing::StepIdentifier::IdPtr m_previousStep = nullptr;

    /// The chain has removed step: no pointer of the stage may keep it.
    virtual void forget_removed_step(zv::processing::StepIdentifier::IdPtr step);

private:
    QMetaObject::Connection m_stepRemoved;

    virtual void setup_connections() = 0;
    virtual void setup_parameters() = 0;
    virtual void attach_listeners() = 0;
    virtual void detach_listeners() = 0;
};

} // namespace zv::postprocessing
