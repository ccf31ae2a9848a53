#pragma once

// The pipeline of the refractive-index volume: entry 0 is the chain's refractive-index source.

#include <processing/ppmgmt/Pipeline.h>

#include <framestore/FrameKinds.h>

namespace zv::postprocessing {

class PipelineRI : public Pipeline
{
    Q_OBJECT

public:
    PipelineRI();
    /// Its own chain, listener and history at the other's index; no frame processor or stages.
    PipelineRI(const PipelineRI& other);

signals:
    /// The current step's volume, on the pipeline's thread.
    void newRiVol(framedata::RIVol);

protected:
    void customEvent(QEvent* event) override;

private:
    void setup_initial_parameters() override;
    IdPtr setup_processing(processing::StepIdentifier::DefinedProcessing type, IdPtr previous,
                           std::string name) override;
};

} // namespace zv::postprocessing
