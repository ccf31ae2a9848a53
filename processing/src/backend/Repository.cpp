/*
 * Builds a runnable Step from a step type and its already built inputs, and tells from identifiers
 * alone what data type a step deals in. makeProcessingStep picks a maker by type; the maker checks
 * the number of inputs, matches their runtime type against the ones it supports and instantiates
 * the chain for that type. outputType and publishedType need no Step: they walk the identifiers'
 * first dependencies. The two halves state the same typing rules separately, so a new step type or
 * frame type has to be added to both.
 */
#include <processing/backend/Repository.h>

#include <processing/LogAndThrow.h>

#include <algochain/procchain/AutoProcChain.h>
#include <algochain/procchain/ProcChainBackgroundSubtraction.h>
#include <algochain/procchain/ProcChainComposeRGBA.h>
#include <algochain/procchain/ProcChainCudaPeronaMalik.h>
#include <algochain/procchain/ProcChainGradientNorm3D.h>
#include <algochain/procchain/ProcChainHistogram.h>
#include <algochain/procchain/ProcChainNormalize.h>
#include <algochain/procchain/ProcChainOverlay.h>
#include <algochain/procchain/ProcChainPropertiesForStain.h>
#include <algochain/procchain/ProcChainRIToRGBA.h>
#include <algochain/procchain/ProcChainStainToAlpha.h>
#include <algochain/proc/post_processing/ProcFluoAlpha.h>
#include <algochain/proc/post_processing/ProcGetFluoImageFromMap.h>
#include <algochain/proc/post_processing/ProcPlaneToVol.h>
#include <algochain/proc/post_processing/ProcSlice.h>
#include <algochain/proc/post_processing/ProcThreshold.h>
#include <framestore/FrameKinds.h>
#include <zvtools/Exception.h>

#include <cxxabi.h>

#include <cstdlib>
#include <tuple>

namespace zv::processing {

using namespace zv::framedata;
namespace params = zv::algochain::parameters;
using algochain::AutoProcChain;
using algochain::ProcChain;

std::string readableTypeName(const std::type_info& type)
{
    int status = 0;
    // Passing a null buffer makes __cxa_demangle allocate the result with malloc, hence the
    // std::free below, which accepts null too. On failure the mangled name is used, so a message
    // still shows something.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return name;
}

// This list has to match the one dispatched on in makeEdgePreserving; otherwise the answer here
// and the step's own check would disagree.
bool isEdgePreservingFilterInput(const std::type_info& type)
{
    return type == typeid(RIVol) || type == typeid(RIPlane) || type == typeid(FluoImage);
}

namespace {

using Deps = std::vector<Step*>;
// Highest enumerator accepted by the range checks below. An enumerator added after StainProperties
// is rejected until this constant is moved, even if the switches handle it.
constexpr unsigned LAST_TYPE = StepIdentifier::StainProperties;

// Carries a type as an empty value, so that a generic lambda can recover it with
// decltype(tag)::type without constructing a frame.
template <class T>
struct Tag
{
    using type = T;
};

// Appends the type actually received to message, so callers pass text that ends just before a type
// name.
[[noreturn]] void refuseType(const std::string& message, const Step* dependency)
{
    logAndThrow<LogicError>(ZV_HERE, message + readableTypeName(dependency->outputType()));
}

// Makers with a fixed number of inputs call this before indexing, so an empty list is refused
// instead of being read at position 0.
void checkCount(const Deps& dependencies, size_t count, const std::string& message)
{
    if (dependencies.size() != count) {
        logAndThrow<LogicError>(ZV_HERE, message);
    }
}

/// Calls make(Tag<T>) for the first T of Ts that is the dependency's output type; refuses otherwise.
template <class... Ts, class Make>
std::unique_ptr<Step> dispatch(const Step* dependency, const std::string& message, Make make)
{
    std::unique_ptr<Step> made;
    // The fold stops at the first match. For a RIPlane input and the list RIVol, RIPlane,
    // FluoImage, the first test is false, the second calls make, and FluoImage is not tested. The
    // comma operator makes the matching branch true whatever make returns. typeid is compared for
    // equality, so each accepted type must be listed itself.
    const bool found = ((dependency->outputType() == typeid(Ts) ? (made = make(Tag<Ts>{}), true) : false) || ...);
    if (!found) {
        refuseType(message, dependency);
    }
    return made;
}

// For kernels that need wrapping: the Kernel is default-constructed and owned by an AutoProcChain.
// Only dependencies[0] is used, so the count must have been checked before.
template <class Out, class Param, class In, class Kernel>
std::unique_ptr<Step> autoStep(const Deps& dependencies, const std::string& name)
{
    std::shared_ptr<ProcChain<Out, Param, In>> chain =
        std::make_shared<AutoProcChain<Out, Param, In>>(std::make_unique<Kernel>());
    return Step::makeStep<Out, Param, In>(std::move(chain), dependencies[0]->dataProvider(), name);
}

// For classes that are chains already, so no wrapper is needed. Chain must be
// default-constructible and derive from ProcChain<Out, Param, In>, or the pointer conversion does
// not compile.
template <class Out, class Param, class In, class Chain>
std::unique_ptr<Step> chainStep(const Deps& dependencies, const std::string& name)
{
    std::shared_ptr<ProcChain<Out, Param, In>> chain = std::make_shared<Chain>();
    return Step::makeStep<Out, Param, In>(std::move(chain), dependencies[0]->dataProvider(), name);
}

// Maps a volume type to its plane type at compile time. The primary template has no definition, so
// a volume listed in makeSlice without a specialization here fails to compile. The same pairs
// appear in VolOf and in pairedType, and the three must agree.
template <class Vol>
struct PlaneOf;
template <>
struct PlaneOf<HoloStack>
{
    using type = Hologram;
};
template <>
struct PlaneOf<RIVol>
{
    using type = RIPlane;
};
template <>
struct PlaneOf<ImagRIVol>
{
    using type = ImagRIPlane;
};
template <>
struct PlaneOf<StainedRIVol>
{
    using type = StainedRIPlane;
};
template <>
struct PlaneOf<StainAlphaVol>
{
    using type = StainAlphaPlane;
};
template <>
struct PlaneOf<RIGradVol>
{
    using type = RIGradPlane;
};

// The inverse of PlaneOf, used by makeAsVol; it is left undefined for unpaired types in the same
// way.
template <class Plane>
struct VolOf;
template <>
struct VolOf<Hologram>
{
    using type = HoloStack;
};
template <>
struct VolOf<RIPlane>
{
    using type = RIVol;
};
template <>
struct VolOf<ImagRIPlane>
{
    using type = ImagRIVol;
};
template <>
struct VolOf<StainedRIPlane>
{
    using type = StainedRIVol;
};
template <>
struct VolOf<StainAlphaPlane>
{
    using type = StainAlphaVol;
};
template <>
struct VolOf<RIGradPlane>
{
    using type = RIGradVol;
};

std::unique_ptr<Step> makeSlice(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "Slice can only work using a single input");
    return dispatch<HoloStack, RIVol, ImagRIVol, StainedRIVol, StainAlphaVol, RIGradVol>(
        deps[0], "unhandled 3D data type for slice step: ", [&](auto tag) {
            using Vol = typename decltype(tag)::type;
            using Plane = typename PlaneOf<Vol>::type;
            // The output type follows from the input: a RIVol makes Plane a RIPlane, so the step
            // takes RIVol, has an int parameter and yields RIPlane.
            return autoStep<Plane, int, Vol, algochain::ProcSlice<Plane, Vol>>(deps, name);
        });
}

std::unique_ptr<Step> makeAsVol(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "AsVol can only work using a single input");
    return dispatch<Hologram, RIPlane, ImagRIPlane, StainedRIPlane, StainAlphaPlane, RIGradPlane>(
        deps[0], "unhandled data type for AsVol step: ", [&](auto tag) {
            using Plane = typename decltype(tag)::type;
            using Vol = typename VolOf<Plane>::type;
            // The reverse of makeSlice: a Hologram input makes Vol a HoloStack. The kernel is
            // given only the volume type.
            return autoStep<Vol, int, Plane, algochain::ProcPlaneToVol<Vol>>(deps, name);
        });
}

std::unique_ptr<Step> makeGetFluoFromMap(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "GetFluoFromMap can only work using a single input");
    // With a single accepted type the tag carries no choice and is ignored; dispatch still
    // supplies the type check and the refusal message.
    return dispatch<FluoImagesMap>(
        deps[0], "GetFluoFromMap expects a FluoImagesMap as input data, instead got ", [&](auto) {
            return autoStep<FluoImage, FluoChannel, FluoImagesMap, algochain::ProcGetFluoImageFromMap>(deps, name);
        });
}

// Value type of the parameter arrays for histogram and normalization steps: unsigned char for
// FluoImage, float for the other inputs.
template <class In>
using HistogramElement = std::conditional_t<std::is_same_v<In, FluoImage>, unsigned char, float>;

std::unique_ptr<Step> makeHistogram(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "Histogram can only work using a single input");
    return dispatch<RIVol, RIPlane, RIGradVol, FluoImage>(
        deps[0],
        "Histogram expects a framedata::RIVol, a framedata::RIPlane, a framedata::RIGradVol or a framedata::FluoImage "
        "as input data, instead got ",
        [&](auto tag) {
            using In = typename decltype(tag)::type;
            using E = HistogramElement<In>;
            // The parameter type depends on the input: std::array<unsigned char, 3> for a
            // FluoImage, std::array<float, 3> for the three refractive-index types. Parameters
            // prepared for one do not have the type of the other.
            return chainStep<params::Histogram, std::array<E, 3>, In, algochain::ProcChainHistogram<In, E>>(deps, name);
        });
}

std::unique_ptr<Step> makeNormalize(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "Normalization can only work using a single input");
    return dispatch<RIVol, RIPlane, FluoImage>(
        deps[0],
        "Normalization expects a framedata::RIVol, a framedata::RIPlane or a framedata::FluoImage as input data, "
        "instead got ",
        [&](auto tag) {
            using In = typename decltype(tag)::type;
            using E = HistogramElement<In>;
            // Output and input have the same type, which is why outputType passes through
            // Normalize to its dependency. The array has four elements here, against three for a
            // histogram.
            return chainStep<In, std::array<E, 4>, In, algochain::ProcChainNormalize<In, E>>(deps, name);
        });
}

std::unique_ptr<Step> makeThreshold(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "Threshold can only work using a single input");
    // The input is the result of a Histogram step, not a frame, so a Threshold step cannot be
    // attached directly to an image. Its output is a plain double.
    return dispatch<params::Histogram>(deps[0], "Threshold expects a Histogram as input data, instead got ", [&](auto) {
        return autoStep<double, params::ThresholdingType, params::Histogram, algochain::ProcThreshold>(deps, name);
    });
}

std::unique_ptr<Step> makeFluoBackground(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "FluoBackgroundSubtraction can only work using a single input");
    return dispatch<FluoImage>(
        deps[0], "FluoBackgroundSubtraction expects a framedata::FluoImage as input data, instead got ", [&](auto) {
            // The range is in unsigned char, the element type used for FluoImage elsewhere, and
            // the output remains a FluoImage.
            return chainStep<FluoImage, params::ValRange<unsigned char>, FluoImage,
                             algochain::ProcChainBackgroundSubtraction<FluoImage>>(deps, name);
        });
}

std::unique_ptr<Step> makeRiBackground(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "RIBackgroundSubtraction can only work using a single input");
    return dispatch<RIGradVol>(
        deps[0], "RIBackgroundSubtraction expects a framedata::RIGradVol as input data, instead got ", [&](auto) {
            // The input is a gradient volume but the output is a RIVol, so steps placed after this
            // one are typed as for an ordinary refractive-index volume. outputType returns the
            // same fixed type.
            return chainStep<RIVol, params::ValRange<float2>, RIGradVol,
                             algochain::ProcChainBackgroundSubtraction<RIGradVol>>(deps, name);
        });
}

std::unique_ptr<Step> makeEdgePreserving(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "EdgePreservingFilter can only work using a single input");
    return dispatch<RIVol, RIPlane, FluoImage>(
        deps[0],
        "EdgePreservingFilter expects a framedata::RIVol, a framedata::RIPlane or a framedata::FluoImage as input "
        "data, instead got ",
        [&](auto tag) {
            using In = typename decltype(tag)::type;
            // The frame type is kept, so outputType looks through this step as it does for
            // Normalize. Adding a type here also calls for a change in
            // isEdgePreservingFilterInput.
            return chainStep<In, params::PeronaMalik, In, algochain::ProcChainCudaPeronaMalik<In>>(deps, name);
        });
}

std::unique_ptr<Step> makeGradientNorm(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "GradientNorm3D can only work using a single input");
    return dispatch<RIVol>(deps[0], "GradientNorm3D expects a framedata::RIVol as input data, instead got ", [&](auto) {
        // This chain has void as its parameter type, so it uses the makeStep form without a Param
        // argument; chainStep always passes one and does not fit.
        std::shared_ptr<ProcChain<RIGradVol, void, RIVol>> chain =
            std::make_shared<algochain::ProcChainGradientNorm3D>();
        return Step::makeStep<RIGradVol, RIVol>(std::move(chain), deps[0]->dataProvider(), name);
    });
}

std::unique_ptr<Step> makeStainToAlpha2D(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "StainToAlpha2D can only work using a single input");
    return dispatch<RIGradPlane>(
        deps[0], "StainToAlpha2D expects a framedata::RIGradPlane as input data, instead got ", [&](auto) {
            // Takes gradient planes only. A gradient volume has to go through a Slice step first,
            // or through StainToAlpha3D, which yields a volume.
            return chainStep<StainAlphaPlane, const Stainwise&, RIGradPlane,
                             algochain::ProcChainStainToAlpha<RIGradPlane, StainAlphaPlane>>(deps, name);
        });
}

std::unique_ptr<Step> makeStainToAlpha3D(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "StainToAlpha3D can only work using a single input");
    return dispatch<RIGradVol>(
        deps[0], "StainToAlpha3D expects a framedata::RIGradVol as input data, instead got ", [&](auto) {
            // The volume counterpart of makeStainToAlpha2D: same chain template and parameter
            // type, with both frame types exchanged for their volumes.
            return chainStep<StainAlphaVol, const Stainwise&, RIGradVol,
                             algochain::ProcChainStainToAlpha<RIGradVol, StainAlphaVol>>(deps, name);
        });
}

std::unique_ptr<Step> makeFluoToAlpha(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "FluoToAlpha2D can only work using a single input");
    return dispatch<FluoImage>(
        deps[0], "FluoToAlpha2D expects a framedata::FluoImage as input data, instead got ", [&](auto) {
            // The output is a StainAlphaPlane, the same type StainToAlpha2D yields, so both kinds
            // of step can feed one ComposeRGBA2D.
            return autoStep<StainAlphaPlane, std::tuple<StainColor, double>, FluoImage, algochain::ProcFluoAlpha>(deps,
                                                                                                                  name);
        });
}

// Takes a variable number of inputs, all of type In, and does not check the count. The first input
// of another type is refused, before the chain is created.
template <class Out, int DIMS, class In>
std::unique_ptr<Step> makeCompose(const Deps& deps, const std::string& name, const std::string& message)
{
    std::vector<Step::ProviderPtr> providers;
    for (const Step* dependency : deps) {
        if (dependency->outputType() != typeid(In)) {
            refuseType(message, dependency);
        }
        // Providers keep the order of the dependencies, so input i of the step is dependency i.
        providers.push_back(dependency->dataProvider());
    }
    using Annotations = std::conditional_t<DIMS == 2, annotations::PlaneAnnotations, annotations::VolumeAnnotations>;
    using Param = std::pair<std::array<int, DIMS>, Annotations>;
    // The chain receives its inputs as one std::vector<In>, while makeStep is given the element
    // type In and the list of providers.
    std::shared_ptr<ProcChain<Out, Param, std::vector<In>>> chain =
        std::make_shared<algochain::ProcChainComposeRGBA<Out, DIMS, In>>();
    return Step::makeStep<Out, Param, In>(std::move(chain), providers, name);
}

std::unique_ptr<Step> makeRiToRgba(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "RIToRGBA can only work using a single input");
    return dispatch<RIVol>(deps[0], "RIToRGBA expects a framedata::RIVol as input data, instead got ", [&](auto) {
        // The parameter type is a const reference, and it must be spelled the same in the chain's
        // base class for the pointer conversion in chainStep to compile.
        return chainStep<StainedRIVol, const params::RiToRgba&, RIVol, algochain::ProcChainRIToRGBA>(deps, name);
    });
}

// Both inputs must be of type Frame, which is also the output type. They are passed on in order,
// so swapping the dependencies swaps the chain's two arguments.
template <class Frame>
std::unique_ptr<Step> makeOverlay(const Deps& deps, const std::string& name, const std::string& type,
                                  const std::string& frameName)
{
    checkCount(deps, 2, type + " can only work with exactly 2 inputs");
    // Names the position in the refusal, for example "Overlay2D expects a
    // framedata::StainedRIPlane as second input data, instead got " followed by the type found.
    const char* order[] = {"first", "second"};
    for (size_t i = 0; i < 2; ++i) {
        if (deps[i]->outputType() != typeid(Frame)) {
            refuseType(type + " expects a framedata::" + frameName + " as " + order[i] + " input data, instead got ",
                       deps[i]);
        }
    }
    std::shared_ptr<ProcChain<Frame, float, Frame, Frame>> chain =
        std::make_shared<algochain::ProcChainOverlay<Frame>>();
    return Step::makeStep<Frame, float, Frame, Frame>(std::move(chain), deps[0]->dataProvider(),
                                                      deps[1]->dataProvider(), name);
}

std::unique_ptr<Step> makeStainProperties(const Deps& deps, const std::string& name)
{
    checkCount(deps, 1, "StainProperties can only work using a single input");
    return dispatch<RIGradVol>(
        deps[0], "StainProperties expects a framedata::RIGradVol as input data, instead got ", [&](auto) {
            // Here Stainwise is passed by value as the parameter type, unlike the const reference
            // in the StainToAlpha makers. The result is a set of properties, not a frame.
            return chainStep<StainProperties, Stainwise, RIGradVol, algochain::ProcChainPropertiesForStain<RIGradVol>>(
                deps, name);
        });
}

} // namespace

// The dependencies must be non-null, already built and in the order the step expects. They are
// read only during this call; the new step gets their data providers. A wrong count or input type
// ends in a LogicError.
std::unique_ptr<Step> Repository::makeProcessingStep(StepIdentifier::DefinedProcessing type, const Deps& dependencies,
                                                     const std::string& name)
{
    using SI = StepIdentifier;
    // The cast to unsigned lets one comparison reject both ends: a value of -1 becomes the largest
    // unsigned number and fails like one that is too high.
    if (static_cast<unsigned>(type) > LAST_TYPE) {
        logAndThrow<LogicError>(ZV_HERE, "Not implemented");
    }
    switch (type) {
    case SI::SourceRiVol:
    case SI::SourceFluoImage:
        // No break is needed, since logAndThrow does not return; otherwise control would fall
        // through into Slice.
        logAndThrow<InvalidArgument>(ZV_HERE, "Cannot instantiate a Step that produces source data.");
    case SI::Slice:
        return makeSlice(dependencies, name);
    case SI::AsVol:
        return makeAsVol(dependencies, name);
    case SI::GetFluoFromMap:
        return makeGetFluoFromMap(dependencies, name);
    case SI::Histogram:
        return makeHistogram(dependencies, name);
    case SI::Normalize:
        return makeNormalize(dependencies, name);
    case SI::Threshold:
        return makeThreshold(dependencies, name);
    case SI::FluoBackgroundSubtraction:
        return makeFluoBackground(dependencies, name);
    case SI::RIBackgroundSubtraction:
        return makeRiBackground(dependencies, name);
    case SI::EdgePreservingFilter:
        return makeEdgePreserving(dependencies, name);
    case SI::GradientNorm3D:
        return makeGradientNorm(dependencies, name);
    case SI::StainToAlpha2D:
        return makeStainToAlpha2D(dependencies, name);
    case SI::StainToAlpha3D:
        return makeStainToAlpha3D(dependencies, name);
    case SI::FluoToAlpha2D:
        return makeFluoToAlpha(dependencies, name);
    case SI::ComposeRGBA2D:
        return makeCompose<StainedRIPlane, 2, StainAlphaPlane>(
            dependencies, name, "ComposeRGBA2D expects a framedata::StainAlphaPlane as input data, instead got ");
    case SI::ComposeRGBA3D:
        return makeCompose<StainedRIVol, 3, StainAlphaVol>(
            dependencies, name, "ComposeRGBA3D expects a framedata::StainAlphaVol as input data, instead got ");
    case SI::RIToRGBA:
        return makeRiToRgba(dependencies, name);
    case SI::Overlay2D:
        return makeOverlay<StainedRIPlane>(dependencies, name, "Overlay2D", "StainedRIPlane");
    case SI::Overlay3D:
        return makeOverlay<StainedRIVol>(dependencies, name, "Overlay3D", "StainedRIVol");
    case SI::StainProperties:
        return makeStainProperties(dependencies, name);
    }
    // Reached only by a value within the range that matches none of the cases.
    logAndThrow<LogicError>(ZV_HERE, "Not implemented");
}

namespace {

/// The identifier's first dependency, for the types that pass their input type through.
StepIdentifier::IdPtr firstDependency(StepIdentifier::IdPtr step)
{
    // Checked first because front() on an empty list is undefined behaviour.
    if (step->dependencies().empty()) {
        logAndThrow<LogicError>(ZV_HERE, "Step " + step->name() + " of type " + step->typeName()
                                             + " has no dependency to take its data type from");
    }
    return step->dependencies().front();
}

// Runtime form of PlaneOf and VolOf. With toPlane set, RIVol gives RIPlane; without it, RIPlane
// gives RIVol. A type on the wrong side, or in no pair, gives null.
const std::type_info* pairedType(const std::type_info& type, bool toPlane)
{
    // The table stores pointers because type_info cannot be copied; the objects typeid refers to
    // live until the program ends, so the pointers can be returned.
    static const std::pair<const std::type_info*, const std::type_info*> pairs[] = {
        {&typeid(Hologram), &typeid(HoloStack)},
        {&typeid(RIPlane), &typeid(RIVol)},
        {&typeid(ImagRIPlane), &typeid(ImagRIVol)},
        {&typeid(StainedRIPlane), &typeid(StainedRIVol)},
        {&typeid(StainAlphaPlane), &typeid(StainAlphaVol)},
        {&typeid(RIGradPlane), &typeid(RIGradVol)},
    };
    for (const auto& [plane, vol] : pairs) {
        if (toPlane && type == *vol) {
            return plane;
        }
        if (!toPlane && type == *plane) {
            return vol;
        }
    }
    return nullptr;
}

} // namespace

// Follows first dependencies until a step with a fixed type is met. For Normalize over
// EdgePreservingFilter over GetFluoFromMap, the walk moves twice and returns FluoImage on the
// third pass. For Slice and AsVol this yields the type of their input, not the converted one;
// publishedType does that conversion.
const std::type_info* Repository::outputType(StepIdentifier::IdPtr step)
{
    using SI = StepIdentifier;
    // A walk longer than any chain can be means the first dependencies form a cycle.
    constexpr int WALK_LIMIT = 100000;
    for (int walked = 0; walked < WALK_LIMIT; ++walked) {
        const auto type = step->type();
        if (static_cast<unsigned>(type) > LAST_TYPE) {
            logAndThrow<LogicError>(ZV_HERE, "Unimplemented step type " + std::to_string(static_cast<int>(type))
                                                 + ". Please implement!");
        }
        switch (type) {
        case SI::Slice:
        case SI::AsVol:
        case SI::Normalize:
        case SI::EdgePreservingFilter:
            step = firstDependency(step);
            // Continues the for loop, not the switch, so the next pass looks at the dependency.
            continue;
        case SI::SourceRiVol:
        case SI::RIBackgroundSubtraction:
            return &typeid(RIVol);
        case SI::SourceFluoImage:
            return &typeid(FluoImagesMap);
        case SI::GetFluoFromMap:
        case SI::FluoBackgroundSubtraction:
            return &typeid(FluoImage);
        case SI::Histogram:
            return &typeid(params::Histogram);
        case SI::Threshold:
            return &typeid(double);
        case SI::GradientNorm3D:
            return &typeid(RIGradVol);
        case SI::StainToAlpha2D:
        case SI::FluoToAlpha2D:
            return &typeid(StainAlphaPlane);
        case SI::StainToAlpha3D:
            return &typeid(StainAlphaVol);
        case SI::ComposeRGBA2D:
        case SI::Overlay2D:
            return &typeid(StainedRIPlane);
        case SI::ComposeRGBA3D:
        case SI::RIToRGBA:
        case SI::Overlay3D:
            return &typeid(StainedRIVol);
        case SI::StainProperties:
            return &typeid(StainProperties);
        }
    }
    // By now step has moved along the walk, so the message names the step where it stopped, which
    // need not be the one asked about.
    logAndThrow<LogicError>(ZV_HERE, "The first dependencies of step " + step->name() + " form a cycle");
}

const std::type_info* Repository::publishedType(StepIdentifier::IdPtr step)
{
    const std::type_info* type = outputType(step);
    // Only these two change a plane into a volume or back; for the others the result of outputType
    // is returned as it is.
    if (step->type() != StepIdentifier::Slice && step->type() != StepIdentifier::AsVol) {
        return type;
    }
    // For a Slice directly on the volume source, outputType gives RIVol and the lookup with
    // toPlane true gives RIPlane. For AsVol the flag is false and the lookup goes from plane to
    // volume.
    const std::type_info* paired = pairedType(*type, step->type() == StepIdentifier::Slice);
    // An input the step cannot take publishes nothing; the input type keeps the refusal readable.
    return paired ? paired : type;
}

} // namespace zv::processing
