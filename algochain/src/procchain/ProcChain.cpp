/*
 * Holds a processing body behind an owning pointer and runs it on call, throwing when there is
 * none to run. init installs a body and reset drops it, so a chain can be called only between the
 * two. The second half of the code repeats this for chains whose Param is void.
 */
#include "algochain/procchain/ProcChain.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <utility>

namespace zv::algochain {

namespace {

[[noreturn]] void throwNotConfigured()
{
    logAndThrow<LogicError>(ZV_HERE, "Processing chain is not configured");
}

} // namespace

template <typename Out, typename Param, typename... In>
ProcChain<Out, Param, In...>::ProcChain() = default;

template <typename Out, typename Param, typename... In>
ProcChain<Out, Param, In...>::~ProcChain() = default;

template <typename Out, typename Param, typename... In>
Out ProcChain<Out, Param, In...>::operator()(Param param, In... in) const
{
    // Covers both a chain without a body, as after reset, and an installed body that is itself
    // empty.
    if (!m_body || !*m_body)
        throwNotConfigured();
    // Inputs taken by value are moved into the body, not copied again.
    return (*m_body)(param, std::forward<In>(in)...);
}

template <typename Out, typename Param, typename... In>
bool ProcChain<Out, Param, In...>::isCuda() const
{
    return false;
}

template <typename Out, typename Param, typename... In>
void ProcChain<Out, Param, In...>::init(Body body)
{
    // The new body is in place before the old one goes.
    auto installed = std::make_unique<Body>(body);
    // If copying the body throws, this swap is not reached and the previous body stays installed.
    m_body.swap(installed);
}

template <typename Out, typename Param, typename... In>
void ProcChain<Out, Param, In...>::reset()
{
    // Moving to a local empties m_body first, so the chain already counts as unconfigured while
    // the old body is being destroyed.
    auto dropped = std::move(m_body);
}

template <typename Out, typename... In>
ProcChain<Out, void, In...>::ProcChain() = default;

template <typename Out, typename... In>
ProcChain<Out, void, In...>::~ProcChain() = default;

template <typename Out, typename... In>
Out ProcChain<Out, void, In...>::operator()(In... in) const
{
    if (!m_body || !*m_body)
        throwNotConfigured();
    return (*m_body)(std::forward<In>(in)...);
}

template <typename Out, typename... In>
bool ProcChain<Out, void, In...>::isCuda() const
{
    return false;
}

template <typename Out, typename... In>
void ProcChain<Out, void, In...>::init(Body body)
{
    // Same order as in the general template: copy first, then swap.
    auto installed = std::make_unique<Body>(body);
    m_body.swap(installed);
}

template <typename Out, typename... In>
void ProcChain<Out, void, In...>::reset()
{
    auto dropped = std::move(m_body);
}

// Turns each entry of the signature list into an explicit instantiation; row and gpu are not used
// in this expansion.
#define ZV_PROC_CHAIN_INSTANTIATE(row, gpu, signature) template class ProcChain<ZV_PROC_CHAIN_TYPES signature>;
ZV_PROC_CHAIN_SIGNATURES(ZV_PROC_CHAIN_INSTANTIATE)
#undef ZV_PROC_CHAIN_INSTANTIATE

} // namespace zv::algochain
