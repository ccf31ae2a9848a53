#pragma once

// The pipeline of one fluorescence channel: entry 0 picks the channel's image out of the
// fluorescence image map.

#include <processing/ppmgmt/Pipeline.h>

#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>

namespace zv::postprocessing {

class PipelineFluo : public Pipeline
{
    Q_OBJECT

public:
    /// A channel without a display name fails with the look-up error of fluoChannelDisplayName.
    explicit PipelineFluo(FluoChannel channel);
    PipelineFluo(const PipelineFluo& other);

signals:
    /// The current step's image, on the pipeline's thread.
    void newFluoImage(framedata::FluoImage);

protected:
    void customEvent(QEvent* event) override;

private:
    void setup_initial_parameters() override;
    IdPtr setup_processing(processing::StepIdentifier::DefinedProcessing type, IdPtr previous,
                           std::string name) override;

    FluoChannel m_channel;
};

} // namespace zv::postprocessing
