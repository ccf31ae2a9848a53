#pragma once

// A histogram stage: a Histogram step and a Normalize step hung off the pipeline's current step.
// Publishes the histogram as (bin values, counts), previews the normalisation to chosen bounds
// and asks the pipeline to append it. Lives on the user-interface thread.

#include <processing/ppmgmt/Listener.h>
#include <processing/ppmgmt/PostProcessing.h>

#include <QList>

#include <memory>
#include <utility>

namespace zv::postprocessing {

class PPHistogram : public PostProcessing
{
    Q_OBJECT

public:
    ~PPHistogram() override;

    /// (bin values, counts), element for element in the histogram's order.
    static std::pair<QList<double>, QList<double>> toLists(const algochain::parameters::Histogram& histogram);

signals:
    void histogramData(std::pair<QList<double>, QList<double>>);

public slots:
    void setChain(std::shared_ptr<zv::processing::Chain> chain) override;
    void setFrameProcessor(std::shared_ptr<zv::processing::FrameProcessor> frameProcessor) override;
    void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) override;
    void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                           zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    virtual void onHistogramNewBounds(std::pair<double, double> histogramNewBounds) = 0;
    virtual void onApplyHistogram(std::pair<double, double> histogramBounds) = 0;
    virtual void onGlobalRiMinMax(double min, double max) = 0;
    void unsetChain() override;

protected:
    PPHistogram();

    std::shared_ptr<processing::Chain> m_chain;
    std::shared_ptr<processing::FrameProcessor> m_frameProcessor;
    std::unique_ptr<Listener> m_previewListener;
    std::unique_ptr<Listener> m_histogramListener;
    processing::StepIdentifier::IdPtr m_previousStep = nullptr;
    processing::StepIdentifier::IdPtr m_normalizeStep = nullptr;
    processing::StepIdentifier::IdPtr m_histogramStep = nullptr;

private:
    virtual void setup_specific_connections() = 0;
    virtual void setup_parameters() = 0;
    void attach_listeners();
    void detach_listeners();
    void setup_commun_connections();
    /// The chain has removed step: no pointer of the stage may keep it.
    void forget_removed_step(zv::processing::StepIdentifier::IdPtr step);

    QMetaObject::Connection m_stepRemoved;
};

} // namespace zv::postprocessing
