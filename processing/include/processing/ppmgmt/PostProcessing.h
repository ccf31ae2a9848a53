#pragma once

// A post-processing stage: a Qt object that hangs steps of its own off a pipeline's current
// step, publishes what it computes and asks the pipeline to append history steps. Lives on one
// thread with an event loop (the user interface's); its slots never let an exception escape.

#include <processing/backend/Chain.h>
#include <processing/backend/FrameProcessor.h>
#include <processing/backend/StepIdentifier.h>

#include <QObject>

#include <boost/any.hpp>

#include <memory>

namespace zv::postprocessing {

class PostProcessing : public QObject
{
    Q_OBJECT

public:
    PostProcessing();
    ~PostProcessing() override;

signals:
    /// Asks the pipeline to append a history step of that type with those parameters.
    void insertStep(zv::processing::StepIdentifier::DefinedProcessing stepType, const boost::any& params);
    /// A value the stage computed (a preview).
    void postProcessedData(const boost::any& data);

public slots:
    virtual void setChain(std::shared_ptr<zv::processing::Chain> chain) = 0;
    virtual void unsetChain() = 0;
    virtual void setFrameProcessor(std::shared_ptr<zv::processing::FrameProcessor> frameProcessor) = 0;
    virtual void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) = 0;
    virtual void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                                   zv::processing::StepIdentifier::IdPtr dependencyToAdd) = 0;
};

} // namespace zv::postprocessing
