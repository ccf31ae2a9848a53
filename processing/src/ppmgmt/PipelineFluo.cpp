/*
 * Builds and serves the processing chain of one fluorescence channel. A new pipeline loads an
 * empty chain and a copied one loads the other's chain; the initial step picks the channel's image
 * out of the source map, and finished images arrive as data events that are passed on as
 * newFluoImage.
 */
#include "processing/ppmgmt/PipelineFluo.h"

#include "SlotGuard.h"

#include <processing/backend/ProcessingDataEvent.h>

namespace zv::postprocessing {

using processing::Chain;
using processing::StepIdentifier;

PipelineFluo::PipelineFluo(FluoChannel channel) : m_channel(channel)
{
    const Chain empty("");
    loadChain(empty);
}

PipelineFluo::PipelineFluo(const PipelineFluo& other) : Pipeline(), m_channel(other.m_channel)
{
    loadChain(*other.m_chain);
    // Set after loadChain, so the copy ends at the other pipeline's step whatever position loading
    // left.
    m_currentStepIndex = other.m_currentStepIndex;
}

void PipelineFluo::customEvent(QEvent* event)
{
    if (event->type() != processing::ProcessingDataEvent::type()) {
        return;
    }
    const boost::any value = static_cast<processing::ProcessingDataEvent*>(event)->data();
    // The pointer form of any_cast gives null for another type or an empty value, so such events
    // are dropped silently.
    if (const auto* image = boost::any_cast<framedata::FluoImage>(&value)) {
        // Nothing a receiver throws may reach the event loop.
        runGuarded(ZV_HERE, "PipelineFluo::newFluoImage", [&] { emit newFluoImage(*image); });
    }
}

void PipelineFluo::setup_initial_parameters()
{
    const std::string displayName = fluoChannelDisplayName(m_channel);
    const IdPtr step =
        m_chain->addProcessing(StepIdentifier::GetFluoFromMap, {&Chain::sourceFluo}, "PP Get Fluo " + displayName);
    m_stepList.append(step);
    m_historyList.append({step, tr("Unprocessed %1").arg(QString::fromStdString(displayName))});
    m_chain->setStepParameter(step, m_channel);
}

Pipeline::IdPtr PipelineFluo::setup_processing(StepIdentifier::DefinedProcessing type, IdPtr previous, std::string name)
{
    return m_chain->addProcessing(type, {previous}, name);
}

} // namespace zv::postprocessing
