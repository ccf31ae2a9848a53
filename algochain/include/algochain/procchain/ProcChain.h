#pragma once

// The root of every processing chain: configured once, when it is built, with a body (the work
// of one call), then called any number of times with a per-call parameter and the inputs.
// ProcChain<Out, Param, In...> returns Out from (Param, In...); Param void means the chain takes
// its inputs only. A concrete chain builds its members in its constructor and ends it with
// init(configure()). Arguments are passed by value as the signature names them: reference
// types stay references, pointed-to memory stays the caller's.
//
// The members are compiled in the library for the signatures of ProcChainSignatures.h only.
// No lock: one call at a time unless the body allows more; init and reset never run while a
// call is inside the chain, nor from the chain's own body.

#include <functional>
#include <memory>

namespace zv::algochain {

template <typename Out, typename Param, typename... In>
class ProcChain
{
public:
    using Body = std::function<Out(Param, In...)>;

    ProcChain();
    virtual ~ProcChain();
    ProcChain(const ProcChain&) = delete;
    ProcChain& operator=(const ProcChain&) = delete;

    /// Runs the body once. An unconfigured chain logs and throws zv::LogicError "Processing chain
    /// is not configured"; exceptions of the body pass unchanged and the chain stays configured.
    virtual Out operator()(Param param, In... in) const;
    /// Whether the chain does its work on the GPU.
    virtual bool isCuda() const;

protected:
    /// Installs a copy of body in place of the previous one (an empty body unconfigures).
    void init(Body body);
    /// Drops the body.
    void reset();
    /// Builds the body; called by the most derived chain's constructor only.
    virtual Body configure() = 0;

private:
    std::unique_ptr<Body> m_body;
};

/// The same for chains without a per-call parameter.
template <typename Out, typename... In>
class ProcChain<Out, void, In...>
{
public:
    using Body = std::function<Out(In...)>;

    ProcChain();
    virtual ~ProcChain();
    ProcChain(const ProcChain&) = delete;
    ProcChain& operator=(const ProcChain&) = delete;

    virtual Out operator()(In... in) const;
    virtual bool isCuda() const;

protected:
    void init(Body body);
    void reset();
    virtual Body configure() = 0;

private:
    std::unique_ptr<Body> m_body;
};

} // namespace zv::algochain

#include <algochain/procchain/ProcChainSignatures.h>

namespace zv::algochain {
#define ZV_PROC_CHAIN_EXTERN(row, gpu, signature) extern template class ProcChain<ZV_PROC_CHAIN_TYPES signature>;
ZV_PROC_CHAIN_SIGNATURES(ZV_PROC_CHAIN_EXTERN)
#undef ZV_PROC_CHAIN_EXTERN
} // namespace zv::algochain
