#pragma once

// The executable mirror of one chain: one step per identifier and per source, wired to the
// outputs of its dependencies, following every edit of the chain. Clients name steps by their
// identifiers to listen to them.

#include <processing/backend/Chain.h>
#include <processing/backend/DataListener.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/Step.h>

#include <QMetaObject>
#include <QObject>

#include <boost/any.hpp>

#include <list>
#include <map>
#include <memory>
#include <utility>

namespace zv::processing {

class FrameProcessor : public QObject
{
    Q_OBJECT

public:
    using IdPtr = StepIdentifier::IdPtr;
    /// first delivers refractive-index volumes, second the fluorescence images by channel.
    using SourceProviders = std::pair<std::shared_ptr<DataProvider>, std::shared_ptr<DataProvider>>;

    FrameProcessor(const SourceProviders& sources, std::shared_ptr<Chain> chain, QObject* parent = nullptr);
    ~FrameProcessor() override;
    FrameProcessor(const FrameProcessor&) = delete;
    FrameProcessor& operator=(const FrameProcessor&) = delete;

    void listenToStepData(IdPtr step, DataListener* listener);
    void stopListeningToStepData(IdPtr step, DataListener* listener);
    boost::any getOutput(IdPtr step) const;
    bool processingTypeWasDone(IdPtr step) const;
    bool sourceProvidersAreSameAs(const SourceProviders& sources) const;

private:
    struct Attached
    {
        std::shared_ptr<QMetaObject::Connection> added;
        std::shared_ptr<QMetaObject::Connection> removed;
        std::shared_ptr<QMetaObject::Connection> replaced;
        std::list<IdPtr> dependents;
    };

    void add_step(IdPtr id);
    void remove_step(IdPtr id);
    void new_step_configuration(IdPtr id, const boost::any& value);
    void add_step_dependencies(IdPtr id, IdPtr dependency);
    void remove_step_dependencies(IdPtr id, IdPtr dependency);
    void replace_step_dependency(IdPtr id, IdPtr removed, IdPtr added);

    Step* stepOf(IdPtr id) const;
    void disconnect(Attached& attached);

    SourceProviders m_sources;
    std::shared_ptr<Chain> m_chain;
    std::map<IdPtr, std::unique_ptr<Step>> m_steps;
    std::map<IdPtr, Attached> m_attached;
    QMetaObject::Connection m_stepAdded;
    QMetaObject::Connection m_stepRemoved;
    QMetaObject::Connection m_parameterChanged;
};

} // namespace zv::processing
