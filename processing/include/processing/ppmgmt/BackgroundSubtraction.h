#pragma once

// A background-subtraction stage: reports the input's value ranges, estimates thresholds,
// previews the subtraction with the settings being tried and asks the pipeline to append it.
// Lives on the user-interface thread. After an applied subtraction, a completion listener waits
// for the appended step's first output; its function, on any thread, only posts to the stage,
// which unregisters and deletes the listener on its own thread and emits computingDone once.

#include <processing/backend/LambdaListener.h>
#include <processing/ppmgmt/Listener.h>
#include <processing/ppmgmt/PostProcessing.h>

#include <cstdint>
#include <memory>

namespace zv::postprocessing {

class BackgroundSubtraction : public PostProcessing
{
    Q_OBJECT

signals:
    void intensityThresholdChanged(double);
    void gradThresholdChanged(double);
    /// Intensity minimum, intensity maximum, gradient minimum, gradient maximum of the input.
    void initPostProcessing(double, double, double, double);
    void computingDone();
    void estimationDone();

public slots:
    void setChain(std::shared_ptr<zv::processing::Chain> chain) override;
    void setFrameProcessor(std::shared_ptr<zv::processing::FrameProcessor> frameProcessor) override;
    void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) override;
    /// dependencyToRemove must be the input step; otherwise the refusal is logged and nothing changes.
    void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                           zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    /// Removes the stage's steps, drops a pending completion listener and leaves the frame processor.
    void unsetChain() override;

protected:
    BackgroundSubtraction();
    /// Drops a pending completion listener and detaches the listeners.
    ~BackgroundSubtraction() override;

    void attach_input_listeners();
    void detach_input_listeners();
    /// The chain has removed step: no pointer of the stage may keep it.
    virtual void forget_removed_step(zv::processing::StepIdentifier::IdPtr step);
    std::shared_ptr<processing::Chain> m_chain;
    std::shared_ptr<processing::FrameProcessor> m_frameProcessor;
    std::unique_ptr<Listener> m_previewListener;
    std::unique_ptr<Listener> m_inputListener;
    processing::StepIdentifier::IdPtr m_inputStep = nullptr;
    processing::StepIdentifier::IdPtr m_subtractionStep = nullptr;
    bool m_inputListenersDetached = true;

private:
    virtual void setup_specific_connections() = 0;
    virtual void attach_input_specific_listeners() = 0;
    virtual void detach_input_specific_listeners() = 0;
    virtual void specific_selfInsertAfterStep() = 0;
    /// Moves the stage's first own step from one dependency to the other.
    virtual void specific_replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                                            zv::processing::StepIdentifier::IdPtr dependencyToAdd) = 0;
    virtual void specific_selfUnsetChain() = 0;
    virtual processing::StepIdentifier::DefinedProcessing subtraction_type() const = 0;

    void install_completion_listener(processing::StepIdentifier::IdPtr applied);
    void on_completion(std::uint64_t generation);
    void drop_completion_listener();

    QMetaObject::Connection m_stepRemoved;
    std::unique_ptr<processing::LambdaListener> m_completionListener;
    std::shared_ptr<processing::FrameProcessor> m_completionProcessor;
    processing::StepIdentifier::IdPtr m_completionStep = nullptr;
    std::uint64_t m_completionGeneration = 0;
};

} // namespace zv::postprocessing
