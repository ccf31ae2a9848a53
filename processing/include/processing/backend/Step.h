#pragma once

// The executable form of one node of a processing graph: it wraps one function from the input
// values and a parameter value to one output value, and runs it by itself, through the
// process-wide scheduler, only when somebody listens to its output, every input has data and
// its parameters are set. Results are published on its own provider, which empties and
// re-triggers everything downstream. Requests while scheduled collapse into one run, requests
// while running into one rerun.
//
// Destruction marks the step, then blocks until it is neither running nor scheduled; a marked
// step registers no listener on its output, schedules nothing and publishes nothing.

#include "processing/backend/DataListener.h"
#include "processing/backend/DataProvider.h"

#include <algochain/procchain/ProcChain.h>
#include <zvtools/Exception.h>

#include <QRunnable>

#include <boost/any.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace zv::processing {

class Step : public QRunnable
{
public:
    using Function = std::function<boost::any(std::vector<boost::any>, boost::any)>;
    using ProviderPtr = std::shared_ptr<DataProvider>;

    /// A source step: republishes the values of provider (a chain input) on its own output.
    Step(const ProviderPtr& provider, const std::type_info& outputType, const std::string& name);
    ~Step() override;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    /// A step around chain that takes one parameter and one provider per chain input.
    template <class Out, class Param, class... In>
    requires(!std::is_void_v<Param> && sizeof...(In) > 0) static std::unique_ptr<Step> makeStep(
        std::shared_ptr<algochain::ProcChain<Out, Param, In...>> chain,
        std::conditional_t<true, ProviderPtr, In>... providers, const std::string& name);
    /// A step around a chain without parameter and with one input.
    template <class Out, class In>
    static std::unique_ptr<Step> makeStep(std::shared_ptr<algochain::ProcChain<Out, void, In>> chain,
                                          ProviderPtr provider, const std::string& name);
    /// A step around a chain whose one input is the list of the values of all providers.
    template <class Out, class Param, class In>
    requires(!std::is_void_v<Param>) static std::unique_ptr<Step> makeStep(
        std::shared_ptr<algochain::ProcChain<Out, Param, std::vector<In>>> chain,
        const std::vector<ProviderPtr>& providers, const std::string& name);

    /// The output provider; listening to the step means registering on it.
    std::shared_ptr<DataProvider> dataProvider() const;
    const std::type_info& outputType() const;
    const std::string& name() const;
    bool isGpu() const;
    bool areDependenciesChangeable() const;

    /// Stores a copy (empty unsets), empties the output, and schedules a run if requesting.
    void setParameters(const boost::any& parameters);
    bool parametersAreSet() const;
    bool isRunning() const;
    void markForDeletion();

    void addDependency(const ProviderPtr& provider);
    void removeDependency(const ProviderPtr& provider);
    /// Puts provider added in the place of every occurrence of removed, keeping input positions.
    void replaceDependency(const ProviderPtr& removed, const ProviderPtr& added);

    /// The computation, called by the scheduler.
    void run() override;
    /// Called by a scheduler right before it hands the step to another thread: pairs with the
    /// first read of run, so that the hand-over is visible to race detectors as well (the
    /// thread pool's own synchronisation is outside their view).
    void announceHandOver();

private:
    class StepDataProvider;
    class StepDataListener;

    Step(bool gpu, bool parametersRequired, bool dependenciesChangeable, const std::type_info& outputType,
         Function function, const std::vector<ProviderPtr>& dependencies, const std::string& name);

    static void checkChainAndProviders(bool valid, const std::string& name);

    void scheduleComputation();
    void scheduleAgain();
    bool all_dependencies_have_data() const;
    std::list<ProviderPtr> data_providers_safe() const;
    void start_requesting_data_from_dependencies();
    void stop_requesting_data_from_dependencies();
    void onInput(const boost::any& value);
    /// Clears running and scheduled flags as given and wakes the destructor of a marked step.
    void finishUnderStateLock(bool clearRunning, bool clearScheduled);

    const bool m_gpu;
    const bool m_parametersRequired;
    const bool m_dependenciesChangeable;
    const std::type_info* m_outputType;

    bool m_scheduled = false;
    bool m_running = false;
    std::atomic<bool> m_requesting{false};
    bool m_rerunRequested = false;
    std::atomic<bool> m_markedForDeletion{false};
    std::atomic<unsigned> m_handOvers{0};

    boost::any m_parameters;
    std::list<ProviderPtr> m_dependencies;
    std::string m_name;
    std::shared_ptr<StepDataProvider> m_output;
    std::unique_ptr<StepDataListener> m_inputListener;
    Function m_function;

    std::mutex m_computeMutex;
    mutable std::mutex m_stateMutex;
    mutable std::mutex m_parameterMutex;
    mutable std::mutex m_dependencyMutex;
    std::condition_variable m_stateChanged;
};

namespace detail {

/// The parameter as the chain takes it: a reference to the value inside the any for reference
/// types, a copy otherwise; exactly the declared type, never converted.
template <class Param>
decltype(auto) stepParameter(const boost::any& parameter)
{
    using Stored = std::remove_cvref_t<Param>;
    if constexpr (std::is_reference_v<Param>) {
        return boost::any_cast<const Stored&>(parameter);
    } else {
        return Stored(boost::any_cast<const Stored&>(parameter));
    }
}

void checkInputCount(size_t given, size_t expected);

} // namespace detail

template <class Out, class Param, class... In>
requires(!std::is_void_v<Param> && sizeof...(In) > 0) std::unique_ptr<Step> Step::makeStep(
    std::shared_ptr<algochain::ProcChain<Out, Param, In...>> chain,
    std::conditional_t<true, ProviderPtr, In>... providers, const std::string& name)
{
    checkChainAndProviders(chain && (... && (providers != nullptr)), name);
    std::vector<ProviderPtr> list{providers...};
    const bool gpu = chain->isCuda();
    Function function = [chain](std::vector<boost::any> inputs, boost::any parameter) -> boost::any {
        detail::checkInputCount(inputs.size(), sizeof...(In));
        return [&]<size_t... I>(std::index_sequence<I...>)
        {
            return boost::any(
                (*chain)(detail::stepParameter<Param>(parameter), boost::any_cast<const In&>(inputs[I])...));
        }
        (std::index_sequence_for<In...>{});
    };
    return std::unique_ptr<Step>(new Step(gpu, true, false, typeid(Out), std::move(function), list, name));
}

template <class Out, class In>
std::unique_ptr<Step> Step::makeStep(std::shared_ptr<algochain::ProcChain<Out, void, In>> chain, ProviderPtr provider,
                                     const std::string& name)
{
    checkChainAndProviders(chain && provider, name);
    const bool gpu = chain->isCuda();
    Function function = [chain](std::vector<boost::any> inputs, boost::any) -> boost::any {
        detail::checkInputCount(inputs.size(), 1);
        return boost::any((*chain)(boost::any_cast<const In&>(inputs[0])));
    };
    return std::unique_ptr<Step>(new Step(gpu, false, false, typeid(Out), std::move(function), {provider}, name));
}

template <class Out, class Param, class In>
requires(!std::is_void_v<Param>) std::unique_ptr<Step> Step::makeStep(
    std::shared_ptr<algochain::ProcChain<Out, Param, std::vector<In>>> chain, const std::vector<ProviderPtr>& providers,
    const std::string& name)
{
    bool valid = chain != nullptr;
    for (const ProviderPtr& provider : providers) {
        valid = valid && provider != nullptr;
    }
    checkChainAndProviders(valid, name);
    const bool gpu = chain->isCuda();
    Function function = [chain](std::vector<boost::any> inputs, boost::any parameter) -> boost::any {
        std::vector<In> list;
        list.reserve(inputs.size());
        for (const boost::any& input : inputs) {
            list.push_back(boost::any_cast<const In&>(input));
        }
        return boost::any((*chain)(detail::stepParameter<Param>(parameter), std::move(list)));
    };
    return std::unique_ptr<Step>(new Step(gpu, true, true, typeid(Out), std::move(function), providers, name));
}

} // namespace zv::processing
