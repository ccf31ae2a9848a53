#include "processing/backend/Step.h"

#include "processing/LogAndThrow.h"
#include "processing/backend/Scheduler.h"

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <algorithm>

namespace zv::processing {

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return logger::getLogger("Processing");
}

} // namespace

namespace detail {

void checkInputCount(size_t given, size_t expected)
{
    if (given < expected) {
        throw InvalidArgument("Step function expects " + std::to_string(expected) + " inputs, got "
                              + std::to_string(given));
    }
}

} // namespace detail

// The output provider: it knows its step while the step lives, so that demand (a first listener,
// the loss of the last one) reaches the step. Downstream steps share it and may outlive the step;
// the step detaches it in its destructor, and m_stepMutex keeps a detached step from being
// entered. The mutex is recursive because demand may come back to the same provider on the same
// thread (a drain of the scheduler that runs steps at once).
class Step::StepDataProvider : public DataProvider
{
public:
    explicit StepDataProvider(Step* step) : m_step(step) {}
    ~StepDataProvider() override = default;

    void registerListener(DataListener* listener) override
    {
        {
            std::lock_guard lock(m_stepMutex);
            if (m_step == nullptr || m_step->m_markedForDeletion) {
                return;
            }
            if (!hasDataListeners()) {
                m_step->start_requesting_data_from_dependencies();
            }
        }
        DataProvider::registerListener(listener);
    }

    void unregisterListener(DataListener* listener) override
    {
        DataProvider::unregisterListener(listener);
        std::lock_guard lock(m_stepMutex);
        if (m_step != nullptr && !hasDataListeners()) {
            unsetData();
            m_step->stop_requesting_data_from_dependencies();
        }
    }

    void detach()
    {
        std::lock_guard lock(m_stepMutex);
        m_step = nullptr;
    }

private:
    std::recursive_mutex m_stepMutex;
    Step* m_step;
};

class Step::StepDataListener : public DataListener
{
public:
    explicit StepDataListener(Step* step) : m_step(step) {}
    ~StepDataListener() override { detach(); }

    using DataListener::detach;

    void onNewData(const boost::any& data) override { m_step->onInput(data); }

private:
    Step* m_step;
};

Step::Step(const ProviderPtr& provider, const std::type_info& outputType, const std::string& name)
    : Step(
        false, false, false, outputType,
        [](std::vector<boost::any> inputs, boost::any) {
            detail::checkInputCount(inputs.size(), 1);
            return inputs.front();
        },
        {provider}, name)
{
}

Step::Step(bool gpu, bool parametersRequired, bool dependenciesChangeable, const std::type_info& outputType,
           Function function, const std::vector<ProviderPtr>& dependencies, const std::string& name)
    : m_gpu(gpu), m_parametersRequired(parametersRequired), m_dependenciesChangeable(dependenciesChangeable),
      m_outputType(&outputType), m_dependencies(dependencies.begin(), dependencies.end()), m_name(name),
      m_output(std::make_shared<StepDataProvider>(this)), m_inputListener(std::make_unique<StepDataListener>(this)),
      m_function(std::move(function))
{
    setAutoDelete(false);
}

Step::~Step()
{
    markForDeletion();
    {
        std::unique_lock lock(m_stateMutex);
        m_stateChanged.wait(lock, [this] { return !m_running && !m_scheduled; });
    }
    // Deliveries in flight on the input listener end before the step's members go, and before
    // the listener itself goes: a delivery still running may read it (and takes back any
    // registration it made after the mark).
    m_inputListener->detach();
    m_inputListener.reset();
    m_output->detach();
    std::lock_guard compute(m_computeMutex);
    m_function = nullptr;
}

void Step::checkChainAndProviders(bool valid, const std::string& name)
{
    if (!valid) {
        logAndThrow<InvalidArgument>(ZV_HERE, "Step " + name + " needs a chain and a provider per input");
    }
}

std::shared_ptr<DataProvider> Step::dataProvider() const
{
    return m_output;
}

const std::type_info& Step::outputType() const
{
    return *m_outputType;
}

const std::string& Step::name() const
{
    return m_name;
}

bool Step::isGpu() const
{
    return m_gpu;
}

bool Step::areDependenciesChangeable() const
{
    return m_dependenciesChangeable;
}

void Step::setParameters(const boost::any& parameters)
{
    {
        std::lock_guard lock(m_parameterMutex);
        m_parameters = parameters;
    }
    m_output->unsetData();
    if (m_requesting) {
        scheduleComputation();
    }
}

bool Step::parametersAreSet() const
{
    if (!m_parametersRequired) {
        return true;
    }
    std::lock_guard lock(m_parameterMutex);
    return !m_parameters.empty();
}

bool Step::isRunning() const
{
    std::lock_guard lock(m_stateMutex);
    return m_running;
}

void Step::markForDeletion()
{
    m_markedForDeletion = true;
    stop_requesting_data_from_dependencies();
}

void Step::addDependency(const ProviderPtr& provider)
{
    {
        std::lock_guard lock(m_dependencyMutex);
        m_dependencies.push_back(provider);
    }
    if (m_requesting) {
        provider->registerListener(m_inputListener.get());
    }
}

void Step::removeDependency(const ProviderPtr& provider)
{
    {
        std::lock_guard lock(m_dependencyMutex);
        m_dependencies.remove(provider);
    }
    if (m_requesting) {
        provider->unregisterListener(m_inputListener.get());
    }
    scheduleComputation();
}

void Step::replaceDependency(const ProviderPtr& removed, const ProviderPtr& added)
{
    {
        std::lock_guard lock(m_dependencyMutex);
        std::replace(m_dependencies.begin(), m_dependencies.end(), removed, added);
    }
    if (m_requesting) {
        removed->unregisterListener(m_inputListener.get());
        added->registerListener(m_inputListener.get());
    }
}

void Step::onInput(const boost::any& value)
{
    m_output->unsetData();
    if (!value.empty()) {
        scheduleComputation();
    }
}

void Step::scheduleComputation()
{
    if (m_markedForDeletion) {
        return;
    }
    if (!all_dependencies_have_data()) {
        start_requesting_data_from_dependencies();
        return;
    }
    if (!parametersAreSet()) {
        logger()->trace("{}:{} {}", ZV_HERE, m_name + ": params aren't set");
        return;
    }
    {
        std::lock_guard lock(m_stateMutex);
        // Asked again under the lock the destructor waits with: a delivery that passed the first
        // test before the step was marked would otherwise hand a step to the pool that the
        // destructor, finding it neither running nor scheduled, is already freeing.
        if (m_markedForDeletion) {
            return;
        }
        if (m_scheduled) {
            logger()->trace("{}:{} {}", ZV_HERE, m_name + ": already scheduled");
            return;
        }
        if (m_running) {
            logger()->trace("{}:{} {}: Already running, rescheduling.", ZV_HERE, m_name);
            m_rerunRequested = true;
            return;
        }
        m_scheduled = true;
        logger()->trace("{}:{} Scheduled {}", ZV_HERE, m_name);
    }
    try {
        Scheduler::schedule(this);
    } catch (...) {
        std::lock_guard lock(m_stateMutex);
        finishUnderStateLock(false, true);
        throw;
    }
}

void Step::scheduleAgain()
{
    logger()->trace("{}:{} Scheduled {}", ZV_HERE, m_name);
    try {
        Scheduler::schedule(this);
    } catch (const std::exception& error) {
        // Called from run, on a scheduler thread: nothing may leave it.
        logger()->error("{}:{} Exception running {}: {}", ZV_HERE, m_name, error.what());
        std::lock_guard lock(m_stateMutex);
        finishUnderStateLock(false, true);
    }
}

void Step::finishUnderStateLock(bool clearRunning, bool clearScheduled)
{
    if (clearRunning) {
        m_running = false;
    }
    if (clearScheduled) {
        m_scheduled = false;
    }
    // Notified under the state lock, which the destructor's wait re-reads: no wake-up is lost.
    m_stateChanged.notify_all();
}

bool Step::all_dependencies_have_data() const
{
    for (const ProviderPtr& provider : data_providers_safe()) {
        if (!provider->hasData()) {
            return false;
        }
    }
    return true;
}

std::list<Step::ProviderPtr> Step::data_providers_safe() const
{
    std::lock_guard lock(m_dependencyMutex);
    return m_dependencies;
}

void Step::start_requesting_data_from_dependencies()
{
    if (m_requesting.exchange(true)) {
        return;
    }
    const std::list<ProviderPtr> providers = data_providers_safe();
    for (const ProviderPtr& provider : providers) {
        provider->registerListener(m_inputListener.get());
    }
    // A delivery may get here while the step is being destroyed: a registration made after the
    // destructor stopped requesting would outlive the listener. Marked by now, the step takes
    // every registration back; marked later, the destructor's own stop finds them all made.
    if (m_markedForDeletion) {
        m_requesting = false;
        for (const ProviderPtr& provider : providers) {
            provider->unregisterListener(m_inputListener.get());
        }
    }
}

void Step::stop_requesting_data_from_dependencies()
{
    if (!m_requesting.exchange(false)) {
        return;
    }
    for (const ProviderPtr& provider : data_providers_safe()) {
        provider->unregisterListener(m_inputListener.get());
    }
}

void Step::announceHandOver()
{
    m_handOvers.fetch_add(1, std::memory_order_release);
}

void Step::run()
{
    (void)m_handOvers.load(std::memory_order_acquire);
    if (m_markedForDeletion) {
        std::lock_guard lock(m_stateMutex);
        finishUnderStateLock(false, true);
        return;
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_running = true;
        m_scheduled = false;
        logger()->trace("{}:{} Running {}", ZV_HERE, m_name);
    }

    std::vector<boost::any> inputs;
    for (const ProviderPtr& provider : data_providers_safe()) {
        inputs.push_back(provider->data());
        if (inputs.back().empty()) {
            // Still running while it touches itself: the destructor waits, and a request made
            // meanwhile (data arriving again) becomes a rerun.
            logger()->debug("{}:{} Step {}: Not all dependencies have data, rescheduling.", ZV_HERE, m_name);
            try {
                scheduleComputation();
            } catch (const std::exception& error) {
                logger()->error("{}:{} Exception running {}: {}", ZV_HERE, m_name, error.what());
            }
            bool rerun = false;
            {
                std::lock_guard lock(m_stateMutex);
                rerun = std::exchange(m_rerunRequested, false) && !m_markedForDeletion;
                if (rerun) {
                    m_scheduled = true;
                }
                finishUnderStateLock(true, false);
            }
            if (rerun) {
                scheduleAgain();
            }
            return;
        }
    }
    boost::any parameters;
    {
        std::lock_guard lock(m_parameterMutex);
        parameters = m_parameters;
    }
    if (m_markedForDeletion) {
        std::lock_guard lock(m_stateMutex);
        finishUnderStateLock(true, false);
        return;
    }

    boost::any result;
    bool succeeded = false;
    {
        std::lock_guard compute(m_computeMutex);
        // A thread pool's thread must not see a failure either.
        logger::guard("Processing", ZV_HERE, "Exception running " + m_name, [&] {
            result = m_function(std::move(inputs), std::move(parameters));
            succeeded = true;
            logger()->trace("{}:{} Done running {}", ZV_HERE, m_name);
        });
    }

    // Published while still running, so that the destructor cannot free the output under it; a
    // rerun requested during the publication is honoured afterwards.
    bool rerun = false;
    {
        std::lock_guard lock(m_stateMutex);
        rerun = std::exchange(m_rerunRequested, false);
        if (m_markedForDeletion) {
            finishUnderStateLock(true, false);
            return;
        }
        if (rerun) {
            m_scheduled = true;
            finishUnderStateLock(true, false);
        }
    }
    if (rerun) {
        scheduleAgain();
        return;
    }
    if (succeeded) {
        try {
            m_output->setData(result);
        } catch (const std::exception& error) {
            logger()->error("{}:{} Exception publishing {}: {}", ZV_HERE, m_name, error.what());
        }
    }
    {
        std::lock_guard lock(m_stateMutex);
        // Decided once, under the lock: a mark that comes after it must not leave the step
        // scheduled with nobody to run it (the destructor would wait for ever).
        rerun = std::exchange(m_rerunRequested, false) && !m_markedForDeletion;
        if (rerun) {
            m_scheduled = true;
        }
        finishUnderStateLock(true, false);
    }
    if (rerun) {
        scheduleAgain();
    }
}

} // namespace zv::processing
