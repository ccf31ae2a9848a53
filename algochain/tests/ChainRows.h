#pragma once

// The chain signatures of the library as test types, one per row of its table, and chains
// that tests derive from them with a body of their choice.

#include <algochain/procchain/ProcChain.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv::test {

template <int Number>
struct ChainRow;

#define ZV_CHAIN_ROW_IS_GPU_GPU true
#define ZV_CHAIN_ROW_IS_GPU_CPU false
#define ZV_CHAIN_ROW(row, kind, signature)                                                                             \
    template <>                                                                                                        \
    struct ChainRow<row>                                                                                               \
    {                                                                                                                  \
        static constexpr int number = row;                                                                             \
        static constexpr bool gpu = ZV_CHAIN_ROW_IS_GPU_##kind;                                                        \
        using Chain = algochain::ProcChain<ZV_PROC_CHAIN_TYPES signature>;                                             \
    };
ZV_PROC_CHAIN_SIGNATURES(ZV_CHAIN_ROW)
#undef ZV_CHAIN_ROW

#define ZV_CHAIN_ROW_COUNT(row, gpu, signature) +1
inline constexpr int CHAIN_ROW_COUNT = 0 ZV_PROC_CHAIN_SIGNATURES(ZV_CHAIN_ROW_COUNT);
#define ZV_CHAIN_ROW_GPU_COUNT(row, kind, signature) +(ZV_CHAIN_ROW_IS_GPU_##kind ? 1 : 0)
inline constexpr int CUDA_CHAIN_ROW_COUNT = 0 ZV_PROC_CHAIN_SIGNATURES(ZV_CHAIN_ROW_GPU_COUNT);
#undef ZV_CHAIN_ROW_GPU_COUNT
#undef ZV_CHAIN_ROW_COUNT

namespace detail {

template <std::size_t... I>
::testing::Types<ChainRow<int(I) + 1>...> allRows(std::index_sequence<I...>);

template <class Kept, class... Rest>
struct GpuRows;
template <class... Kept>
struct GpuRows<std::tuple<Kept...>>
{
    using type = ::testing::Types<Kept...>;
};
template <class... Kept, class First, class... Rest>
struct GpuRows<std::tuple<Kept...>, First, Rest...>
    : GpuRows<std::conditional_t<First::gpu, std::tuple<Kept..., First>, std::tuple<Kept...>>, Rest...>
{
};

template <std::size_t... I>
typename GpuRows<std::tuple<>, ChainRow<int(I) + 1>...>::type gpuRows(std::index_sequence<I...>);

} // namespace detail

/// Every row of the table.
using AllChainRows = decltype(detail::allRows(std::make_index_sequence<CHAIN_ROW_COUNT>{}));
/// The rows compiled for the GPU template too.
using CudaChainRows = decltype(detail::gpuRows(std::make_index_sequence<CHAIN_ROW_COUNT>{}));

/// The arguments of a chain's call operator, in order.
template <class Chain>
struct CallArguments;
template <class Out, class Param, class... In>
struct CallArguments<algochain::ProcChain<Out, Param, In...>>
{
    using type = std::tuple<Param, In...>;
    using Result = Out;
};
template <class Out, class... In>
struct CallArguments<algochain::ProcChain<Out, void, In...>>
{
    using type = std::tuple<In...>;
    using Result = Out;
};

template <class Chain>
struct CudaOf;
template <class Out, class Param, class... In>
struct CudaOf<algochain::ProcChain<Out, Param, In...>>
{
    using type = algochain::ProcChainCuda<Out, Param, In...>;
};

/// A value of T for calls that do not look at their arguments.
template <class T>
struct DefaultArgument
{
    static T make() { return T{}; }
};

/// Stained-volume records have no default: one of a 0.1 µm voxel.
template <>
struct DefaultArgument<annotations::VolumeAnnotations>
{
    static annotations::VolumeAnnotations make()
    {
        const annotations::VolumeAnnotations::VoxelSize voxel(Distance(1e-7), Distance(1e-7), Distance(1e-7));
        return annotations::VolumeAnnotations(voxel, 1, RIType(1.33), RIType(1.4), 0, 0, annotations::Annotations());
    }
};

template <>
struct DefaultArgument<annotations::PlaneAnnotations>
{
    static annotations::PlaneAnnotations make()
    {
        return annotations::PlaneAnnotations(DefaultArgument<annotations::VolumeAnnotations>::make(), 0);
    }
};

template <class First, class Second>
struct DefaultArgument<std::pair<First, Second>>
{
    static std::pair<First, Second> make() { return {DefaultArgument<First>::make(), DefaultArgument<Second>::make()}; }
};

namespace detail {

template <class Chain, class... Args>
auto callWith(const Chain& chain, std::tuple<Args...>*)
{
    std::tuple<std::decay_t<Args>...> values{DefaultArgument<std::decay_t<Args>>::make()...};
    return std::apply([&chain](auto&... v) { return chain(v...); }, values);
}

} // namespace detail

/// Calls a chain of the row Base with default-made arguments (a reference argument refers to a
/// local object).
template <class Base, class Chain>
auto callWithDefaults(const Chain& chain)
{
    return detail::callWith(chain, static_cast<typename CallArguments<Base>::type*>(nullptr));
}

/// A body that counts its calls and returns a default result.
template <class Base>
typename Base::Body countingBody(std::shared_ptr<int> calls)
{
    using Out = typename CallArguments<Base>::Result;
    return [calls](auto&&...) {
        ++*calls;
        return Out{};
    };
}

/// A chain of one row with the body given at construction; exposes init and reset.
template <class Base>
class TestChain : public Base
{
public:
    using Body = typename Base::Body;

    explicit TestChain(Body body) : m_body(std::move(body)) { this->init(this->configure()); }

    void install(Body body) { this->init(std::move(body)); }
    void drop() { this->reset(); }

private:
    Body configure() override { return m_body; }

    Body m_body;
};

/// The GPU chain of one row; cudaConfigure runs onConfigure (with the chain's pool) first.
template <class Base>
class TestCudaChain : public Base
{
public:
    using Body = typename Base::Body;

    explicit TestCudaChain(Body body, std::function<void(DeviceMem&)> onConfigure = {})
        : m_body(std::move(body)), m_onConfigure(std::move(onConfigure))
    {
        this->init(this->configure());
    }

    void drop() { this->reset(); }

private:
    Body cudaConfigure() override
    {
        if (m_onConfigure)
            m_onConfigure(this->deviceMem());
        return m_body;
    }

    Body m_body;
    std::function<void(DeviceMem&)> m_onConfigure;
};

} // namespace zv::test
