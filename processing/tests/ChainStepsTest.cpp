/*
 * Runs the processing chains as steps, the form in which a chain graph uses them. A table of rows
 * describes each chain instance with its inputs, a valid parameter and the expected properties,
 * and one test runs the whole table under both schedulers. The remaining tests look at single
 * cases: bad parameters, missing data and the order of inputs. A step gets its data from providers
 * and runs when it has a parameter and a listener, so the tests set up both before they look at
 * the result.
 */
#include "ProcessingTestSupport.h"

#include <processing/backend/Step.h>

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
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

namespace zv::processing {
namespace {

using namespace zv::framedata;
namespace params = zv::algochain::parameters;
using algochain::AutoProcChain;

// Volumes are laid out slice, row, column, so the 4 x 8 x 8 volume has 256 elements and slice k
// starts at element 64 * k.
constexpr int SLICES = 4;
constexpr int SIDE = 8;

using test::baseRecord;
using test::frameOf;
using test::riRecord;

/// What was logged, to show beside a failure.
std::string logged(const zv::test::LogCapture& log)
{
    // The lines are joined without a separator; the text is meant for a failure message, not for
    // parsing.
    std::string text;
    for (const auto& line : log.lines()) {
        text += line.text;
    }
    return text;
}

/// The elements of a frame, to compare results.
template <class Frame>
std::vector<typename Frame::ElementType> elementsOf(const Frame& frame)
{
    // A frame without data counts as 0 elements whatever its dimensions say, which gives an empty
    // vector. Otherwise the extents are multiplied up: 4, 8 and 8 give 256.
    size_t count = frame.data() ? 1 : 0;
    for (int extent : frame.dims()) {
        count *= static_cast<size_t>(extent);
    }
    return std::vector<typename Frame::ElementType>(frame.data(), frame.data() + count);
}

Stainwise stain()
{
    Stainwise stain;
    stain.color = StainColor(0x12, 0xab, 0x0f);
    stain.alpha = 1.0;
    stain.hardness = 1.0;
    // The fixture's indices run from 1.33 to 1.354 in 13 steps. The lowest three, 1.33, 1.332 and
    // 1.334, lie below this minimum and none lies above the maximum, so the range splits the
    // volume.
    stain.stainRegion.indexMin = 1.335;
    stain.stainRegion.indexMax = 1.36;
    stain.stainRegion.gradNormMin = 0.0;
    stain.stainRegion.gradNormMax = 1.0;
    stain.id = 2;
    stain.name = "nucleus";
    return stain;
}

/// Every input kind of the table, made from one 8x8x4 RI volume by the real chains where one
/// produces the kind, so that each step sees data as it meets it in a chain graph.
struct Fixture
{
    Fixture()
    {
        // The period 13 does not divide the slice size of 64, so slices differ at the same pixel.
        // Their first elements have i % 13 equal to 0, 12, 11 and 10, which is 1.33, 1.354, 1.352
        // and 1.35. Tests that compare the first pixel of two slices depend on this; a period of 8
        // would make all slices equal.
        riVol = frameOf<RIVol>(
            {SLICES, SIDE, SIDE}, [](int i) { return 1.33f + 0.002f * static_cast<float>(i % 13); }, riRecord());
        imagRiVol = frameOf<ImagRIVol>(
            {SLICES, SIDE, SIDE}, [](int i) { return 0.001f * static_cast<float>(i % 5); }, riRecord());
        // The cast wraps modulo 256: element 37 is 259 and becomes 3.
        holoStack = frameOf<HoloStack>(
            {SLICES, SIDE, SIDE}, [](int i) { return static_cast<unsigned char>(i * 7); },
            annotations::HoloStack(BandPass1024(1, 2, 3, "BandPass"), baseRecord()));
        // The largest value is 63 * 3 = 189, so nothing wraps here.
        fluo = frameOf<FluoImage>(
            {SIDE, SIDE}, [](int i) { return static_cast<unsigned char>(i * 3); },
            FluoAnnotations(
                FluoParameters(FluoChannel::GFP, 1, std::chrono::milliseconds(20), 1, 50, DistanceMicrometres(0)),
                baseRecord()));
        // The order matters from here on: the gradient, the coloured volume and the histogram are
        // made from riVol, and the alpha volume from the gradient.
        gradVol = algochain::ProcChainGradientNorm3D()(riVol);
        stainedVol = algochain::ProcChainRIToRGBA()(params::RiToRgba{&ColorMap::MAGMA, std::nullopt}, riVol);
        alphaVol = algochain::ProcChainStainToAlpha<RIGradVol, StainAlphaVol>()(stain(), gradVol);
        histogram = algochain::ProcChainHistogram<RIVol, float>()({16.0f, 0.0f, 0.0f}, riVol);
    }

    RIVol riVol;
    ImagRIVol imagRiVol;
    HoloStack holoStack;
    FluoImage fluo;
    RIGradVol gradVol;
    StainedRIVol stainedVol;
    StainAlphaVol alphaVol;
    params::Histogram histogram;
};

/// One instance of the table: the chain it is made from, its inputs and a valid parameter.
struct Row
{
    // Serves as the step's name as well. Several rows share a type, for example the four
    // histograms, so it does not identify a row.
    std::string type;
    bool gpu = false;
    // True for chains that take a vector of inputs; their steps must report that their
    // dependencies can be changed.
    bool list = false;
    // True when the chain has no parameter; the step then has to report its parameters as set from
    // the start, and the test sets none.
    bool parameterless = false;
    // A pointer because type_info cannot be copied; the object it points to lives as long as the
    // program.
    const std::type_info* out = nullptr;
    std::vector<boost::any> inputs;
    boost::any parameter;
    // Builds a new chain and a new step on each call. It expects providers in the order of inputs,
    // and at least as many.
    std::function<std::unique_ptr<Step>(const std::vector<Step::ProviderPtr>&)> make;
    std::function<bool(const boost::any&)> holdsData;
};

/// Whether a published value carries elements (frames) or is simply there (records, numbers).
template <class Out>
bool holdsData(const boost::any& value)
{
    // The reference form of any_cast throws on another type, so the caller has to compare the
    // types first.
    const Out& out = boost::any_cast<const Out&>(value);
    // Decided at compile time for each output type. A frame can be published and still have no
    // elements, so its data pointer is checked; a double has no data() and counts as soon as it is
    // there.
    if constexpr (requires { out.data(); }) {
        return out.data() != nullptr;
    } else {
        return true;
    }
}

template <class Out, class Param, class... In, class MakeChain, size_t... I>
std::unique_ptr<Step> makePerInput(MakeChain makeChain, const std::vector<Step::ProviderPtr>& providers,
                                   const std::string& name, std::index_sequence<I...>)
{
    // Naming the base type here makes the compiler check that the chain really takes these inputs
    // and this parameter and gives this output.
    std::shared_ptr<algochain::ProcChain<Out, Param, In...>> chain = makeChain();
    return Step::makeStep<Out, Param, In...>(std::move(chain), providers.at(I)..., name);
}

template <bool GPU, class Out, class Param, class... In, class MakeChain>
Row perInput(const std::string& type, MakeChain makeChain, boost::any parameter, std::vector<boost::any> inputs)
{
    // The make field stays empty here and is filled in below.
    Row row{type, GPU, false, false, &typeid(Out), std::move(inputs), std::move(parameter), {}, holdsData<Out>};
    // Captures by value, because the row outlives this call and the references passed to it.
    row.make = [makeChain, type](const std::vector<Step::ProviderPtr>& providers) {
        return makePerInput<Out, Param, In...>(makeChain, providers, type, std::index_sequence_for<In...>());
    };
    return row;
}

// The counterpart of perInput for chains that take their inputs as one vector. The providers are
// handed over as they are, in any number, and the row expects changeable dependencies.
template <class Out, class Param, class In, class Chain>
Row listForm(const std::string& type, boost::any parameter, std::vector<boost::any> inputs)
{
    Row row{type, false, true, false, &typeid(Out), std::move(inputs), std::move(parameter), {}, holdsData<Out>};
    row.make = [type](const std::vector<Step::ProviderPtr>& providers) {
        // The chain is declared with a vector of In, whereas makeStep is given the element type
        // In.
        std::shared_ptr<algochain::ProcChain<Out, Param, std::vector<In>>> chain = std::make_shared<Chain>();
        return Step::makeStep<Out, Param, In>(std::move(chain), providers, type);
    };
    return row;
}

// The index 1 picks an inner slice, so a result taken from the start of the volume by mistake
// would be a different plane.
template <class Plane, class Vol>
Row slice(const Vol& volume)
{
    auto make = [] {
        return std::make_shared<AutoProcChain<Plane, int, Vol>>(std::make_unique<algochain::ProcSlice<Plane, Vol>>());
    };
    return perInput<false, Plane, int, Vol>("Slice", make, 1, {volume});
}

// Goes the other way from slice: one plane is the input and a volume kind is the output, with
// SLICES as the parameter.
template <class Vol, class Plane>
Row asVol(const Plane& plane)
{
    auto make = [] {
        return std::make_shared<AutoProcChain<Vol, int, Plane>>(std::make_unique<algochain::ProcPlaneToVol<Vol>>());
    };
    return perInput<false, Vol, int, Plane>("AsVol", make, SLICES, {plane});
}

// Gives a factory and not a chain, so that each step gets a chain of its own. It fits chains with
// a default constructor; a chain that wraps a single kernel needs its own lambda to pass the
// kernel in.
template <class Chain>
auto made()
{
    return [] { return std::make_shared<Chain>(); };
}

/// The 36 chain instances that steps are made from, in the order of the step catalogue.
std::vector<Row> allInstances(const Fixture& f)
{
    // Names for the first template argument of perInput, which is what isGpu of the step is
    // expected to answer.
    constexpr bool CPU = false;
    constexpr bool GPU = true;
    using Array3f = std::array<float, 3>;
    using Array3b = std::array<unsigned char, 3>;
    using Array4f = std::array<float, 4>;
    using Array4b = std::array<unsigned char, 4>;
    using FluoAlphaParam = std::tuple<StainColor, double>;
    using Compose2 = std::pair<std::array<int, 2>, annotations::PlaneAnnotations>;
    using Compose3 = std::pair<std::array<int, 3>, annotations::VolumeAnnotations>;
    // The planes are locals, but boost::any stores a value of its own, so the returned rows do not
    // refer to them.
    const RIPlane riPlane = f.riVol.slice(1);
    const StainedRIPlane stainedPlane = f.stainedVol.slice(1);
    const StainAlphaPlane alphaPlane = f.alphaVol.slice(1);
    const RIGradPlane gradPlane = f.gradVol.slice(1);
    params::ValRange<unsigned char> fluoRange{10, 20, 1};
    params::ValRange<float2> riRange;
    riRange.first = {1.335f, 1.36f};
    riRange.second = {0.0f, 1.0f};
    riRange.filterSize = 1;
    const params::PeronaMalik peronaMalik{2, 0.05f, 1.0f};
    // Twelve rows convert between volumes and planes, six in each direction. The other 24 are the
    // processing chains, five of which are expected on the GPU: the two background subtractions
    // and the three edge preserving filters.
    return {
        slice<Hologram>(f.holoStack),
        slice<RIPlane>(f.riVol),
        slice<ImagRIPlane>(f.imagRiVol),
        slice<StainedRIPlane>(f.stainedVol),
        slice<StainAlphaPlane>(f.alphaVol),
        slice<RIGradPlane>(f.gradVol),
        asVol<HoloStack>(f.holoStack.slice(1)),
        asVol<RIVol>(riPlane),
        asVol<ImagRIVol>(f.imagRiVol.slice(1)),
        asVol<StainedRIVol>(stainedPlane),
        asVol<StainAlphaVol>(alphaPlane),
        asVol<RIGradVol>(gradPlane),
        perInput<CPU, FluoImage, FluoChannel, FluoImagesMap>(
            "GetFluoFromMap",
            [] {
                return std::make_shared<AutoProcChain<FluoImage, FluoChannel, FluoImagesMap>>(
                    std::make_unique<algochain::ProcGetFluoImageFromMap>());
            },
            FluoChannel::GFP, {FluoImagesMap{{FluoChannel::GFP, f.fluo}}}),
        perInput<CPU, params::Histogram, Array3f, RIVol>(
            "Histogram", made<algochain::ProcChainHistogram<RIVol, float>>(), Array3f{16, 0, 0}, {f.riVol}),
        perInput<CPU, params::Histogram, Array3f, RIPlane>(
            "Histogram", made<algochain::ProcChainHistogram<RIPlane, float>>(), Array3f{16, 0, 0}, {riPlane}),
        perInput<CPU, params::Histogram, Array3f, RIGradVol>(
            "Histogram", made<algochain::ProcChainHistogram<RIGradVol, float>>(), Array3f{16, 0, 0}, {f.gradVol}),
        perInput<CPU, params::Histogram, Array3b, FluoImage>(
            "Histogram", made<algochain::ProcChainHistogram<FluoImage, unsigned char>>(), Array3b{0, 0, 0}, {f.fluo}),
        perInput<CPU, RIVol, Array4f, RIVol>("Normalize", made<algochain::ProcChainNormalize<RIVol, float>>(),
                                             Array4f{1.33f, 1.36f, 0.0f, 1.0f}, {f.riVol}),
        perInput<CPU, RIPlane, Array4f, RIPlane>("Normalize", made<algochain::ProcChainNormalize<RIPlane, float>>(),
                                                 Array4f{1.33f, 1.36f, 0.0f, 1.0f}, {riPlane}),
        perInput<CPU, FluoImage, Array4b, FluoImage>("Normalize",
                                                     made<algochain::ProcChainNormalize<FluoImage, unsigned char>>(),
                                                     Array4b{10, 200, 0, 255}, {f.fluo}),
        perInput<CPU, double, params::ThresholdingType, params::Histogram>(
            "Threshold",
            [] {
                return std::make_shared<AutoProcChain<double, params::ThresholdingType, params::Histogram>>(
                    std::make_unique<algochain::ProcThreshold>());
            },
            params::ThresholdingType::Yen, {f.histogram}),
        perInput<GPU, FluoImage, params::ValRange<unsigned char>, FluoImage>(
            "FluoBackgroundSubtraction", made<algochain::ProcChainBackgroundSubtraction<FluoImage>>(), fluoRange,
            {f.fluo}),
        perInput<GPU, RIVol, params::ValRange<float2>, RIGradVol>(
            "RIBackgroundSubtraction", made<algochain::ProcChainBackgroundSubtraction<RIGradVol>>(), riRange,
            {f.gradVol}),
        perInput<GPU, RIVol, params::PeronaMalik, RIVol>(
            "EdgePreservingFilter", made<algochain::ProcChainCudaPeronaMalik<RIVol>>(), peronaMalik, {f.riVol}),
        perInput<GPU, RIPlane, params::PeronaMalik, RIPlane>(
            "EdgePreservingFilter", made<algochain::ProcChainCudaPeronaMalik<RIPlane>>(), peronaMalik, {riPlane}),
        perInput<GPU, FluoImage, params::PeronaMalik, FluoImage>(
            "EdgePreservingFilter", made<algochain::ProcChainCudaPeronaMalik<FluoImage>>(), peronaMalik, {f.fluo}),
        [&] {
            // Written out by hand because perInput marks its rows as having a parameter. This
            // chain's parameter type is void, so makeStep gets just the output and input types,
            // and the parameter stays an empty any.
            Row row{"GradientNorm3D",    CPU, false, true, &typeid(RIGradVol), {f.riVol}, boost::any(), {},
                    holdsData<RIGradVol>};
            row.make = [](const std::vector<Step::ProviderPtr>& providers) {
                std::shared_ptr<algochain::ProcChain<RIGradVol, void, RIVol>> chain =
                    std::make_shared<algochain::ProcChainGradientNorm3D>();
                return Step::makeStep<RIGradVol, RIVol>(std::move(chain), providers.at(0), "GradientNorm3D");
            };
            return row;
        }(),
        perInput<CPU, StainAlphaPlane, const Stainwise&, RIGradPlane>(
            "StainToAlpha2D", made<algochain::ProcChainStainToAlpha<RIGradPlane, StainAlphaPlane>>(), stain(),
            {gradPlane}),
        perInput<CPU, StainAlphaVol, const Stainwise&, RIGradVol>(
            "StainToAlpha3D", made<algochain::ProcChainStainToAlpha<RIGradVol, StainAlphaVol>>(), stain(), {f.gradVol}),
        perInput<CPU, StainAlphaPlane, FluoAlphaParam, FluoImage>(
            "FluoToAlpha2D",
            [] {
                return std::make_shared<AutoProcChain<StainAlphaPlane, FluoAlphaParam, FluoImage>>(
                    std::make_unique<algochain::ProcFluoAlpha>());
            },
            FluoAlphaParam(StainColor(0, 255, 0), 0.5), {f.fluo}),
        listForm<StainedRIPlane, Compose2, StainAlphaPlane,
                 algochain::ProcChainComposeRGBA<StainedRIPlane, 2, StainAlphaPlane>>(
            "ComposeRGBA2D", Compose2({SIDE, SIDE}, stainedPlane.annotations()),
            {alphaPlane, f.alphaVol.slice(2), f.alphaVol.slice(3)}),
        listForm<StainedRIVol, Compose3, StainAlphaVol,
                 algochain::ProcChainComposeRGBA<StainedRIVol, 3, StainAlphaVol>>(
            "ComposeRGBA3D", Compose3({SLICES, SIDE, SIDE}, f.stainedVol.annotations()), {f.alphaVol, f.alphaVol}),
        perInput<CPU, StainedRIVol, const params::RiToRgba&, RIVol>("RIToRGBA", made<algochain::ProcChainRIToRGBA>(),
                                                                    params::RiToRgba{&ColorMap::MAGMA, std::nullopt},
                                                                    {f.riVol}),
        perInput<CPU, StainedRIPlane, float, StainedRIPlane, StainedRIPlane>(
            "Overlay2D", made<algochain::ProcChainOverlay<StainedRIPlane>>(), 0.5f,
            {stainedPlane, f.stainedVol.slice(2)}),
        perInput<CPU, StainedRIVol, float, StainedRIVol, StainedRIVol>(
            "Overlay3D", made<algochain::ProcChainOverlay<StainedRIVol>>(), 0.5f, {f.stainedVol, f.stainedVol}),
        perInput<CPU, StainProperties, Stainwise, RIGradVol>(
            "StainProperties", made<algochain::ProcChainPropertiesForStain<RIGradVol>>(), stain(), {f.gradVol}),
    };
}

class ChainStepsTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        // Steps then run at once on the test thread, which is why the single tests below can look
        // at the result right after setParameters, without waiting.
        test::useScheduler(false);
    }

    // Makes one provider for each value, in the same order, and fills it before a step is
    // connected to it.
    std::vector<Step::ProviderPtr> providersOf(const std::vector<boost::any>& values)
    {
        std::vector<Step::ProviderPtr> providers;
        for (const boost::any& value : values) {
            providers.push_back(std::make_shared<DataProvider>());
            providers.back()->setData(value);
        }
        return providers;
    }
};

/// The table once under each scheduler: at once on the test thread, and on the pools, where the
/// GPU chains run on the scheduler's own GPU thread.
class ChainTableTest : public ChainStepsTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        ChainStepsTest::SetUp();
        // Has to follow the base SetUp, which selects the scheduler without threads and would
        // otherwise undo this choice.
        test::useScheduler(GetParam());
    }

    void TearDown() override
    {
        // The choice of scheduler is not tied to the fixture object, so it is set back here before
        // the base class cleans up.
        test::useScheduler(false);
        ChainStepsTest::TearDown();
    }
};

TEST_P(ChainTableTest, EveryChainInstanceRunsAsAStepAndPublishesItsOutputType)
{
    zv::test::LogCapture log;
    const Fixture fixture;
    const std::vector<Row> rows = allInstances(fixture);
    // Adding or removing a row means changing this number too; it stops the test from passing with
    // a shortened table.
    ASSERT_EQ(rows.size(), 36u);
    int index = 0;
    for (const Row& row : rows) {
        // The index tells rows of the same type apart in a failure message.
        SCOPED_TRACE(std::to_string(index++) + " " + row.type + " -> " + row.out->name());
        auto step = row.make(providersOf(row.inputs));
        EXPECT_EQ(step->isGpu(), row.gpu);
        EXPECT_EQ(step->areDependenciesChangeable(), row.list);
        // Checked before a parameter is given: at this point just the row without a parameter may
        // report its parameters as set.
        EXPECT_EQ(step->parametersAreSet(), row.parameterless);
        EXPECT_EQ(step->outputType(), *row.out);
        if (!row.parameterless) {
            step->setParameters(row.parameter);
        }
        test::RecordingListener listener;
        // The step runs when somebody listens to its output, so the registration is what starts
        // the work here.
        step->dataProvider()->registerListener(&listener);
        // Needed for the thread pools, where the result arrives later from another thread; under
        // the other scheduler it is already there.
        ASSERT_TRUE(listener.waitForResults(1)) << logged(log);
        const boost::any published = step->dataProvider()->data();
        ASSERT_FALSE(published.empty()) << logged(log);
        // Checked ahead of holdsData, which would throw on a value of another type.
        ASSERT_EQ(published.type(), *row.out);
        EXPECT_TRUE(row.holdsData(published));
        // Locals are destroyed in reverse order, so the listener goes before the step it is
        // registered with; this ends the registration first.
        step->dataProvider()->unregisterListener(&listener);
    }
    // A step catches what its chain throws and logs it, so a failed run shows up in the log and
    // not as an exception here.
    EXPECT_FALSE(log.contains("Exception running")) << logged(log);
}

// The generated names replace the plain indices, so a test run shows which scheduler failed.
INSTANTIATE_TEST_SUITE_P(Schedulers, ChainTableTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "ThreadPool" : "NonThreaded";
});

TEST_F(ChainStepsTest, SingleStepChainsRefuseAMissingKernelAndAnswerCpu)
{
    using SliceChain = AutoProcChain<RIPlane, int, RIVol>;
    zv::test::expectLoggedThrow<InvalidArgument>([] { SliceChain chain(nullptr); },
                                                 "AutoProcChain: no processing kernel");
    const SliceChain chain(std::make_unique<algochain::ProcSlice<RIPlane, RIVol>>());
    EXPECT_FALSE(chain.isCuda());
    const Fixture fixture;
    // The chain is called directly here, without a step, with the parameter first and the input
    // after it.
    const RIPlane plane = chain(2, fixture.riVol);
    EXPECT_EQ(plane.dims(), (RIPlane::Dimensions{SIDE, SIDE}));
    // The first element of slice 2 is element 128 of the volume, and since 128 % 13 is 11 its
    // value is 1.352, unlike that of the other slices.
    EXPECT_EQ(plane.data()[0], fixture.riVol.slice(2).data()[0]);
    // Each call starts from a fresh output: the threshold of a histogram without bins stays 0.
    const AutoProcChain<double, params::ThresholdingType, params::Histogram> threshold(
        std::make_unique<algochain::ProcThreshold>());
    EXPECT_EQ(threshold(params::ThresholdingType::Otsu, params::Histogram()), 0.0);
}

TEST_F(ChainStepsTest, SliceOutsideTheVolumeLogsAndTheNextValidIndexWorks)
{
    zv::test::LogCapture log;
    const Fixture fixture;
    auto input = std::make_shared<DataProvider>();
    input->setData(fixture.riVol);
    std::shared_ptr<algochain::ProcChain<RIPlane, int, RIVol>> chain =
        std::make_shared<AutoProcChain<RIPlane, int, RIVol>>(std::make_unique<algochain::ProcSlice<RIPlane, RIVol>>());
    auto step = Step::makeStep<RIPlane, int, RIVol>(chain, input, "slice");
    test::RecordingListener listener;
    // Registered before the first parameter, so that each setParameters call below runs the step
    // immediately.
    step->dataProvider()->registerListener(&listener);
    // SLICES is 4, one past the last valid index 3, so this is the smallest index that is too
    // large.
    step->setParameters(SLICES);
    EXPECT_FALSE(step->dataProvider()->hasData());
    EXPECT_TRUE(log.contains("Exception running slice: Trying to get slice 4", spdlog::level::err)) << logged(log);
    // The failed run must not leave the step stuck: a new parameter starts a new run, and this
    // time an output is published.
    step->setParameters(SLICES - 1);
    ASSERT_TRUE(step->dataProvider()->hasData());
    EXPECT_EQ(boost::any_cast<RIPlane>(step->dataProvider()->data()).data()[0], fixture.riVol.slice(3).data()[0]);
}

TEST_F(ChainStepsTest, AChannelMissingFromTheMapPublishesAnEmptyImage)
{
    auto input = std::make_shared<DataProvider>();
    // An empty map is still a value, so the step has its input and runs; the provider is not in
    // the state of having no data.
    input->setData(FluoImagesMap());
    auto step = Step::makeStep<FluoImage, FluoChannel, FluoImagesMap>(
        std::make_shared<AutoProcChain<FluoImage, FluoChannel, FluoImagesMap>>(
            std::make_unique<algochain::ProcGetFluoImageFromMap>()),
        input, "fluo");
    step->setParameters(FluoChannel::DAPI);
    test::RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    const boost::any published = step->dataProvider()->data();
    // Two kinds of empty are told apart: the published value is there and holds a FluoImage, but
    // that image has no pixels.
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(boost::any_cast<FluoImage>(published).data(), nullptr);
}

TEST_F(ChainStepsTest, OverlayTakesItsFirstProviderAsTheChainsFirstInput)
{
    // Weight 1 keeps the first input whole: swapping the providers changes the result.
    const Fixture fixture;
    const StainedRIPlane first = fixture.stainedVol.slice(0);
    const StainedRIPlane second = fixture.stainedVol.slice(3);
    // Checks the fixture itself. The first pixels come from the indices 1.33 and 1.35, and if they
    // had the same colour the test could not see a swap.
    ASSERT_NE(first.data()[0], second.data()[0]);
    auto a = std::make_shared<DataProvider>();
    auto b = std::make_shared<DataProvider>();
    a->setData(first);
    b->setData(second);
    auto step = Step::makeStep<StainedRIPlane, float, StainedRIPlane, StainedRIPlane>(
        std::make_shared<algochain::ProcChainOverlay<StainedRIPlane>>(), a, b, "overlay");
    test::RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    step->setParameters(1.0f);
    // The chain called directly gives the expected result for the right order and for the swapped
    // one.
    const auto direct = algochain::ProcChainOverlay<StainedRIPlane>()(1.0f, first, second);
    const auto swapped = algochain::ProcChainOverlay<StainedRIPlane>()(1.0f, second, first);
    // Without a difference between the two orders the comparison at the end would pass for either
    // and prove nothing.
    ASSERT_NE(direct.data()[0], swapped.data()[0]);
    ASSERT_TRUE(step->dataProvider()->hasData());
    EXPECT_EQ(boost::any_cast<StainedRIPlane>(step->dataProvider()->data()).data()[0], direct.data()[0]);
}

TEST_F(ChainStepsTest, ComposeTakesItsProvidersInOrderAndRunsWithoutAny)
{
    using Compose = algochain::ProcChainComposeRGBA<StainedRIPlane, 2, StainAlphaPlane>;
    using Param = Compose::Param;
    const Fixture fixture;
    const Param param({SIDE, SIDE}, fixture.stainedVol.slice(0).annotations());
    const AutoProcChain<StainAlphaPlane, std::tuple<StainColor, double>, FluoImage> alpha(
        std::make_unique<algochain::ProcFluoAlpha>());
    // Three colours with different alphas, 1.0, 0.5 and 0.25, so that the result depends on the
    // order in which the planes are composed.
    std::vector<StainAlphaPlane> planes{alpha({StainColor(255, 0, 0), 1.0}, fixture.fluo),
                                        alpha({StainColor(0, 255, 0), 0.5}, fixture.fluo),
                                        alpha({StainColor(0, 0, 255), 0.25}, fixture.fluo)};
    const auto direct = elementsOf(Compose()(param, planes));
    std::vector<StainAlphaPlane> reversed(planes.rbegin(), planes.rend());
    // Confirms that the order matters for these planes; otherwise the step could pass them on in
    // any order unnoticed.
    ASSERT_NE(direct, elementsOf(Compose()(param, reversed)));

    auto step = Step::makeStep<StainedRIPlane, Param, StainAlphaPlane>(
        std::make_shared<Compose>(), providersOf({planes[0], planes[1], planes[2]}), "compose");
    // A step on a vector of inputs may have no providers at all, and must still be able to run.
    auto none = Step::makeStep<StainedRIPlane, Param, StainAlphaPlane>(std::make_shared<Compose>(), {}, "none");
    for (Step* composing : {step.get(), none.get()}) {
        // Without providers only a parameter given while the step is in demand runs it.
        test::RecordingListener listener;
        // Comes before setParameters on purpose: the step without providers gets no data that
        // could start it later.
        composing->dataProvider()->registerListener(&listener);
        composing->setParameters(param);
        ASSERT_TRUE(composing->dataProvider()->hasData()) << composing->name();
        const auto published = boost::any_cast<StainedRIPlane>(composing->dataProvider()->data());
        // The expected result for the step without providers is what the chain itself makes of an
        // empty list.
        EXPECT_EQ(elementsOf(published), composing == step.get() ? direct : elementsOf(Compose()(param, {})));
        composing->dataProvider()->unregisterListener(&listener);
    }
}

} // namespace
} // namespace zv::processing
