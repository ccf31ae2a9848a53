/*
 * Builds and serves the processing chain of a refractive index volume. Its history starts at the
 * chain's source volume itself, with no step added for it, and later steps hang on the one before;
 * RI data events go out as newRiVol, and values of another type are dropped.
 */
#include "processing/ppmgmt/PipelineRI.h"

#include "SlotGuard.h"

#include <processing/backend/ProcessingDataEvent.h>

namespace zv::postprocessing {

using processing::Chain;
using processing::StepIdentifier;

PipelineRI::PipelineRI()
{
    const Chain empty("");
    loadChain(empty);
}

PipelineRI::PipelineRI(const PipelineRI& other) : Pipeline()
{
    loadChain(*other.m_chain);
    m_currentStepIndex = other.m_currentStepIndex;
}

void PipelineRI::customEvent(QEvent* event)
{
    if (event->type() != processing::ProcessingDataEvent::type()) {
        return;
    }
    const boost::any value = static_cast<processing::ProcessingDataEvent*>(event)->data();
    if (const auto* volume = boost::any_cast<framedata::RIVol>(&value)) {
        // Nothing a receiver throws may reach the event loop.
        runGuarded(ZV_HERE, "PipelineRI::newRiVol", [&] { emit newRiVol(*volume); });
    }
}

void PipelineRI::setup_initial_parameters()
{
    m_stepList.append(&Chain::sourceRiVol);
    m_historyList.append({&Chain::sourceRiVol, tr("Unprocessed RI")});
}

Pipeline::IdPtr PipelineRI::setup_processing(StepIdentifier::DefinedProcessing type, IdPtr previous, std::string name)
{
    if (type == StepIdentifier::RIBackgroundSubtraction) {
        // The subtraction reads the gradient norm of the previous output.
        const IdPtr gradient = m_chain->addProcessing(StepIdentifier::GradientNorm3D, {previous}, "");
        // The caller gets the id of the subtraction, not of the gradient, so a step placed after
        // it reads the subtracted volume.
        return m_chain->addProcessing(type, {gradient}, name);
    }
    return m_chain->addProcessing(type, {previous}, name);
}

} // namespace zv::postprocessing
