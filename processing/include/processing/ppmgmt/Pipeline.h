#pragma once

// A post-processing pipeline: a linear history over one chain. Entry 0 is the unprocessed data;
// entry i (i >= 1) is the chain step named "i", appended after entry i - 1; the current index
// selects the entry whose output the pipeline publishes and after which the registered stages
// hang their own steps. Undo and redo move the index without touching the chain; an insertion
// discards the redo entries first.
//
// Lives on one thread with an event loop (normally the main thread); every operation is called
// there. The listener's function runs on any thread and only posts an event to the pipeline; a
// value that arrives after the pipeline moved to another step (or frame processor) is dropped, so
// that the last value published is always the current entry's.
// The pipeline never owns its stages.

#include <processing/backend/Chain.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/FrameProcessor.h>
#include <processing/backend/LambdaListener.h>
#include <processing/backend/StepIdentifier.h>

#include <QList>
#include <QObject>
#include <QString>

#include <boost/any.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace zv::postprocessing {

class PostProcessing;

class Pipeline : public QObject
{
    Q_OBJECT

public:
    using IdPtr = processing::StepIdentifier::IdPtr;
    using HistoryEntry = std::pair<IdPtr, QString>;

    ~Pipeline() override;

    /// History steps, redo steps and stage steps.
    const processing::Chain& chain();
    int currentStepIndex() const;
    /// True while the history holds the initial entry only, whatever the current index.
    bool empty() const;
    QList<HistoryEntry> historyList();

    /// Rebuilds the history from the steps "1", "2"... of stored (up to the first gap).
    void loadChain(const processing::Chain& stored);
    /// Appends a step after the current entry. A parameter of the wrong type is refused before
    /// anything changes. Any later refusal (a step the frame processor cannot build) removes the
    /// steps the entry added and re-attaches the listener; redo entries discarded before it stay
    /// discarded and historyChanged announces that. Refusals are logged and propagate.
    void onInsertStep(processing::StepIdentifier::DefinedProcessing type, const boost::any& parameters);
    /// Counts outside the history are ignored silently.
    void onUndoSteps(int count);
    void onRedoSteps(int count);
    void onResetSteps();
    /// A new frame processor over the refractive-index (first) and fluorescence (second) sources.
    void setDataProviders(const std::pair<std::shared_ptr<processing::DataProvider>,
                                          std::shared_ptr<processing::DataProvider>>& providers);
    /// second: a display stage. A stage already registered is attached again. A registered stage
    /// that is destroyed leaves the registry by itself.
    void setPostProcessing(PostProcessing* stage, bool second);
    void removePostProcessing(PostProcessing* stage, bool second);

signals:
    void historyChanged() const;

protected:
    Pipeline();

    /// Drops the values of a step the pipeline no longer listens to, then as QObject.
    bool event(QEvent* event) override;
    void customEvent(QEvent* event) override;

    std::shared_ptr<processing::Chain> m_chain;
    std::shared_ptr<processing::FrameProcessor> m_frameProcessor;
    QList<IdPtr> m_stepList;
    int m_currentStepIndex = 0;
    std::set<PostProcessing*> m_postProcessings;
    std::set<PostProcessing*> m_secondPostProcessings;
    QList<HistoryEntry> m_historyList;
    std::unique_ptr<processing::LambdaListener> m_listener;

private:
    std::map<PostProcessing*, QMetaObject::Connection> m_stageWatches;
    /// Counts the listeners: the values of one reach the subclasses only while it is the current one.
    std::uint64_t m_attachment = 0;

    void setup_chain(PostProcessing* stage);
    virtual void setup_initial_parameters() = 0;
    /// Adds the chain steps of one history entry after previous; returns the entry's step.
    virtual IdPtr setup_processing(processing::StepIdentifier::DefinedProcessing type, IdPtr previous,
                                   std::string name) = 0;

    /// Replaces the listener by a new one, registered nowhere.
    void new_listener();
    void move_current(int index, const char* what, int count);
    void listen(IdPtr step);
    void stop_listening(IdPtr step);
    template <class Call>
    void forEachStage(Call call);
};

} // namespace zv::postprocessing
