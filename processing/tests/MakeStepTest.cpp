/*
 * Runs each kind of step that Step::makeStep can build from the chains listed here, with fake
 * chains that count their calls in place of real processing. A Row describes one kind: its inputs,
 * a fitting parameter, the expected output type and flags, and a function that makes the step over
 * given providers. The main test feeds every row through the same path: fill providers, make the
 * step, set parameters, register a listener, read the published output. The scheduler is switched
 * off, so a run is over when the triggering call returns. Two further tests cover parameters of a
 * wrong type and the lifetime of the chain.
 */
#include "ProcessingTestSupport.h"

#include <processing/backend/Step.h>

#include <testsupport/LogCapture.h>

#include <framestore/FrameKinds.h>
#include <framestore/annotations/PlaneAnnotations.h>
#include <framestore/annotations/VolumeAnnotations.h>
#include <framestore/annotations/RIVol.h>
#include <properties/Quantity.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace zv::processing {
namespace {

using namespace zv::framedata;
namespace params = zv::algochain::parameters;

/// One kind of step made from a chain: how to make it over given providers, what to feed it.
struct Row
{
    std::string type;
    // Expected result of isGpu().
    bool gpu = false;
    // True for steps made from a whole vector of providers; these are the ones whose dependencies
    // may be changed later.
    bool list = false;
    // True if the chain takes no parameter. Such a step reports its parameters as set from the
    // start, and the test does not set any.
    bool parameterless = false;
    // Points to a typeid object, which lives until the program ends, so the row need not own it.
    const std::type_info* out = nullptr;
    // One provider is created for each value, in this order.
    std::vector<boost::any> inputs;
    boost::any parameter;
    // The counter is captured by reference in the fake chain, so it has to outlive the step that
    // is returned.
    std::function<std::unique_ptr<Step>(const std::vector<Step::ProviderPtr>&, std::atomic<int>&)> make;
};

annotations::VolumeAnnotations::VoxelSize voxelSize()
{
    return annotations::VolumeAnnotations::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7));
}

// Serves as part of the parameter of the two compose rows; the 2D row derives its plane
// annotations from it.
annotations::VolumeAnnotations volumeRecord()
{
    return annotations::VolumeAnnotations(voxelSize(), 4, RIType(1.33), RIType(1.35), 0.0, 0.1,
                                          annotations::Annotations());
}

annotations::RIVol riVolRecord()
{
    return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 4, "water",
                              RIType(1.33), RIType(1.33), RIType(1.35), false, false, 0, 0.0,
                              annotations::Annotations());
}

RIVol smallVolume()
{
    constexpr int SLICES = 4;
    constexpr int SIDE = 8;
    auto voxels = std::make_unique<float[]>(SLICES * SIDE * SIDE);
    // Fills 4 * 8 * 8 = 256 voxels with a repeating ramp: i = 0 gives 1.33, i = 16 gives 1.346,
    // and i = 17 starts again at 1.33. As 17 is no multiple of the side 8, neighbouring rows
    // differ.
    for (int i = 0; i < SLICES * SIDE * SIDE; ++i) {
        voxels[i] = 1.33f + 0.001f * static_cast<float>(i % 17);
    }
    return RIVol({SLICES, SIDE, SIDE}, std::move(voxels), riVolRecord());
}

/// An input value of type T: the RI volume fixture for RIVol, an empty frame or record otherwise.
template <class T>
boost::any input()
{
    if constexpr (std::is_same_v<T, RIVol>) {
        return smallVolume();
    } else {
        return T();
    }
}

// The body accepts whatever arguments the chain type passes, counts the call and returns a
// default-constructed result. One helper therefore serves chains with one or two inputs and
// different parameter types.
template <class Chain>
std::shared_ptr<Chain> chainCounting(std::atomic<int>& calls)
{
    return std::make_shared<Chain>([&calls](auto&&...) {
        ++calls;
        return typename Chain::Body::result_type();
    });
}

/// A per-input row: Param is the chain's parameter type, a reference for the rows that take one.
template <bool GPU, class Out, class Param, class... In>
Row perInput(const std::string& type, boost::any parameter)
{
    // The fields are filled by position, so a change to their order in Row has to be repeated
    // here, in listForm() and in gradientNorm().
    Row row{type, GPU, false, false, &typeid(Out), {input<In>()...}, std::move(parameter), {}};
    row.make = [](const std::vector<Step::ProviderPtr>& providers, std::atomic<int>& calls) {
        using Base = algochain::ProcChain<Out, Param, In...>;
        // Both fakes are handed over as the same base type. The template arguments of makeStep are
        // thus equal for CPU and GPU, and the step has to learn which it is from the chain object
        // itself.
        std::shared_ptr<Base> chain;
        if constexpr (GPU) {
            chain = chainCounting<test::FakeCudaChain<Out, Param, In...>>(calls);
        } else {
            chain = chainCounting<test::FakeChain<Out, Param, In...>>(calls);
        }
        // Function arguments are evaluated in no fixed order: index the providers, never count them.
        return [&]<size_t... I>(std::index_sequence<I...>)
        {
            return Step::makeStep<Out, Param, In...>(chain, providers.at(I)..., "step");
        }
        (std::index_sequence_for<In...>());
    };
    return row;
}

template <class Out, class Param, class In>
Row listForm(const std::string& type, boost::any parameter)
{
    // Three inputs of the same type, so that the list handed to the chain has a length worth
    // checking.
    Row row{type, false, true, false, &typeid(Out), {input<In>(), input<In>(), input<In>()}, std::move(parameter), {}};
    row.make = [](const std::vector<Step::ProviderPtr>& providers, std::atomic<int>& calls) {
        std::shared_ptr<algochain::ProcChain<Out, Param, std::vector<In>>> chain =
            std::make_shared<test::FakeChain<Out, Param, std::vector<In>>>([&calls](Param, std::vector<In> list) {
                // The check sits inside the chain body, so it is made on each run, and it expects
                // the full list even though the inputs are delivered one by one.
                EXPECT_EQ(list.size(), 3u);
                ++calls;
                return Out();
            });
        // Passing the vector itself, not its elements, selects the list form of makeStep. Its last
        // template argument is the element type, not the vector type.
        return Step::makeStep<Out, Param, In>(chain, providers, "step");
    };
    return row;
}

Row gradientNorm()
{
    Row row{"GradientNorm3D", false, false, true, &typeid(RIGradVol), {input<RIVol>()}, boost::any(), {}};
    // Written out because the parameter type is void: the chain body gets the volume alone, and
    // makeStep is called with the output and input types only.
    row.make = [](const std::vector<Step::ProviderPtr>& providers, std::atomic<int>& calls) {
        std::shared_ptr<algochain::ProcChain<RIGradVol, void, RIVol>> chain =
            std::make_shared<test::FakeChain<RIGradVol, void, RIVol>>([&calls](RIVol volume) {
                // The input is the small fixture volume, so its dimensions show that the
                // provider's data reached the chain, not an empty volume.
                EXPECT_EQ(volume.dims(), (RIVol::Dimensions{4, 8, 8}));
                ++calls;
                return RIGradVol();
            });
        return Step::makeStep<RIGradVol, RIVol>(chain, providers.at(0), "step");
    };
    return row;
}

std::vector<Row> allInstances()
{
    constexpr bool CPU = false;
    constexpr bool GPU = true;
    using Array3f = std::array<float, 3>;
    using Array3b = std::array<unsigned char, 3>;
    using Array4f = std::array<float, 4>;
    using Array4b = std::array<unsigned char, 4>;
    using Compose2 = std::pair<std::array<int, 2>, annotations::PlaneAnnotations>;
    using Compose3 = std::pair<std::array<int, 3>, annotations::VolumeAnnotations>;
    // A parameter is stored under its exact type, so literals matter: 0.5f is a float as Overlay2D
    // expects, while 0.5 would be stored as a double and fail the cast. Rows whose parameter is a
    // const reference still store a plain value.
    return {
        perInput<CPU, Hologram, int, HoloStack>("Slice", 0),
        perInput<CPU, RIPlane, int, RIVol>("Slice", 0),
        perInput<CPU, ImagRIPlane, int, ImagRIVol>("Slice", 0),
        perInput<CPU, StainedRIPlane, int, StainedRIVol>("Slice", 0),
        perInput<CPU, StainAlphaPlane, int, StainAlphaVol>("Slice", 0),
        perInput<CPU, RIGradPlane, int, RIGradVol>("Slice", 0),
        perInput<CPU, HoloStack, int, Hologram>("AsVol", 4),
        perInput<CPU, RIVol, int, RIPlane>("AsVol", 4),
        perInput<CPU, ImagRIVol, int, ImagRIPlane>("AsVol", 4),
        perInput<CPU, StainedRIVol, int, StainedRIPlane>("AsVol", 4),
        perInput<CPU, StainAlphaVol, int, StainAlphaPlane>("AsVol", 4),
        perInput<CPU, RIGradVol, int, RIGradPlane>("AsVol", 4),
        perInput<CPU, FluoImage, FluoChannel, FluoImagesMap>("GetFluoFromMap", FluoChannel()),
        perInput<CPU, params::Histogram, Array3f, RIVol>("Histogram", Array3f{}),
        perInput<CPU, params::Histogram, Array3f, RIPlane>("Histogram", Array3f{}),
        perInput<CPU, params::Histogram, Array3f, RIGradVol>("Histogram", Array3f{}),
        perInput<CPU, params::Histogram, Array3b, FluoImage>("Histogram", Array3b{}),
        perInput<CPU, RIVol, Array4f, RIVol>("Normalize", Array4f{}),
        perInput<CPU, RIPlane, Array4f, RIPlane>("Normalize", Array4f{}),
        perInput<CPU, FluoImage, Array4b, FluoImage>("Normalize", Array4b{}),
        perInput<CPU, double, params::ThresholdingType, params::Histogram>("Threshold", params::ThresholdingType()),
        perInput<GPU, FluoImage, params::ValRange<unsigned char>, FluoImage>("FluoBackgroundSubtraction",
                                                                             params::ValRange<unsigned char>()),
        perInput<GPU, RIVol, params::ValRange<float2>, RIGradVol>("RIBackgroundSubtraction",
                                                                  params::ValRange<float2>()),
        perInput<GPU, RIVol, params::PeronaMalik, RIVol>("EdgePreservingFilter", params::PeronaMalik()),
        perInput<GPU, RIPlane, params::PeronaMalik, RIPlane>("EdgePreservingFilter", params::PeronaMalik()),
        perInput<GPU, FluoImage, params::PeronaMalik, FluoImage>("EdgePreservingFilter", params::PeronaMalik()),
        gradientNorm(),
        perInput<CPU, StainAlphaPlane, const Stainwise&, RIGradPlane>("StainToAlpha2D", Stainwise()),
        perInput<CPU, StainAlphaVol, const Stainwise&, RIGradVol>("StainToAlpha3D", Stainwise()),
        perInput<CPU, StainAlphaPlane, std::tuple<StainColor, double>, FluoImage>("FluoToAlpha2D",
                                                                                  std::tuple<StainColor, double>()),
        listForm<StainedRIPlane, Compose2, StainAlphaPlane>(
            "ComposeRGBA2D", Compose2({8, 8}, annotations::PlaneAnnotations(volumeRecord(), 0))),
        listForm<StainedRIVol, Compose3, StainAlphaVol>("ComposeRGBA3D", Compose3({4, 8, 8}, volumeRecord())),
        perInput<CPU, StainedRIVol, const params::RiToRgba&, RIVol>("RIToRGBA", params::RiToRgba()),
        perInput<CPU, StainedRIPlane, float, StainedRIPlane, StainedRIPlane>("Overlay2D", 0.5f),
        perInput<CPU, StainedRIVol, float, StainedRIVol, StainedRIVol>("Overlay3D", 0.5f),
        perInput<CPU, StainProperties, Stainwise, RIGradVol>("StainProperties", Stainwise()),
    };
}

class MakeStepTest : public ::testing::Test
{
protected:
    // With steps running inside the triggering call, the tests can read counters and outputs
    // straight after it without waiting.
    void SetUp() override { test::useScheduler(false); }
};

TEST_F(MakeStepTest, EveryInstanceRunsAndPublishesItsOutputType)
{
    const std::vector<Row> rows = allInstances();
    // Has to change together with the table; it catches a row dropped by accident.
    ASSERT_EQ(rows.size(), 36u);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(index++) + " " + row.type + " -> " + row.out->name());
        std::vector<Step::ProviderPtr> providers;
        for (const boost::any& value : row.inputs) {
            // The data is in place before the step exists, so nothing has to arrive later for the
            // step to run.
            providers.push_back(std::make_shared<DataProvider>());
            providers.back()->setData(value);
        }
        std::atomic<int> calls{0};
        auto step = row.make(providers, calls);
        EXPECT_EQ(step->isGpu(), row.gpu);
        EXPECT_EQ(step->areDependenciesChangeable(), row.list);
        EXPECT_EQ(step->outputType(), *row.out);
        EXPECT_EQ(step->parametersAreSet(), row.parameterless);
        // Set before the listener is registered: a step that already has a listener runs again on
        // new parameters, which would spoil the count below.
        if (!row.parameterless) {
            step->setParameters(row.parameter);
        }
        test::RecordingListener listener;
        // A step without a listener has not run yet; registering one starts it. The count equals
        // the number of inputs, for example 1 for a Slice row, 2 for Overlay2D and 3 for
        // ComposeRGBA2D.
        step->dataProvider()->registerListener(&listener);
        // Under the scheduler that runs at once, each input's delivery on registration runs it.
        EXPECT_EQ(calls, static_cast<int>(row.inputs.size()));
        const boost::any published = step->dataProvider()->data();
        ASSERT_FALSE(published.empty());
        EXPECT_EQ(published.type(), *row.out);
        step->dataProvider()->unregisterListener(&listener);
    }
}

TEST_F(MakeStepTest, ParametersOfANearbyTypeAreRefusedOnEveryRun)
{
    zv::test::LogCapture log;
    auto input = std::make_shared<DataProvider>();
    input->setData(smallVolume());
    std::atomic<int> calls{0};
    auto step = perInput<false, RIPlane, int, RIVol>("Slice", 0).make({input}, calls);
    test::RecordingListener listener;
    // The listener comes before any parameters here, so each setParameters() call below sets off a
    // run.
    step->dataProvider()->registerListener(&listener);
    // All three values would convert to int in plain C++, but any_cast accepts the exact type
    // only. The step catches the exception and logs it, and neither calls the chain nor publishes
    // anything.
    for (const boost::any& wrong : {boost::any(1u), boost::any(1L), boost::any(1.0f)}) {
        step->setParameters(wrong);
        EXPECT_FALSE(step->dataProvider()->hasData());
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.contains("Exception running step: boost::bad_any_cast", spdlog::level::err));
    // The refused attempts leave the step usable: a proper int runs the chain once and gives an
    // output.
    step->setParameters(2);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(step->dataProvider()->hasData());
}

TEST_F(MakeStepTest, GradientNormIgnoresParametersAndChainsDieWithTheirStep)
{
    auto input = std::make_shared<DataProvider>();
    input->setData(smallVolume());
    std::atomic<int> calls{0};
    auto chain = std::make_shared<test::FakeChain<RIGradVol, void, RIVol>>([&calls](RIVol) {
        ++calls;
        return RIGradVol();
    });
    // Watches the chain without keeping it alive. After chain.reset() the step is what still holds
    // it, so it has to expire together with the step.
    std::weak_ptr<test::FakeChain<RIGradVol, void, RIVol>> watched = chain;
    auto step = Step::makeStep<RIGradVol, RIVol>(chain, input, "gradient");
    chain.reset();
    // For a step without parameters even a string is accepted and has no effect on the run.
    step->setParameters(std::string("ignored"));
    test::RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(watched.expired());
    // Has to come before step.reset(), since the provider is reached through the step.
    step->dataProvider()->unregisterListener(&listener);
    step.reset();
    EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace zv::processing
