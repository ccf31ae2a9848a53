/*
 * Checks how processing steps are made and typed, by table and by hand-built chains. One table
 * gives, for a step type and its input types, the expected output type and flags of the made step;
 * a second gives combinations that must be refused, with the exception and its text. Dependencies
 * supplies the input steps for both, and each row gets its own instance. A further test builds
 * StepIdentifier chains without making any step and asks the Repository which type they yield. A
 * new step type, or a change to a refusal text, needs its rows changed here too.
 */
#include "ProcessingTestSupport.h"

#include <processing/backend/Repository.h>
#include <processing/backend/Step.h>
#include <processing/backend/StepIdentifier.h>

#include <algochain/parameters/Histogram.h>
#include <algochain/testing/GpuFixture.h>
#include <framestore/FrameKinds.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <memory>

namespace zv::processing {
namespace {

using namespace zv::framedata;
namespace params = zv::algochain::parameters;
using SI = StepIdentifier;

/// Dependency steps that publish whatever their provider gets: only their recorded type matters.
class Dependencies
{
public:
    // Makes one step per entry, in the same order, and returns plain pointers to them. The
    // pointers stay valid as long as this object lives, because ownership remains in m_steps. An
    // empty list gives an empty vector, which is how rows without inputs are run. A second call
    // adds to m_steps but returns its own steps only.
    std::vector<Step*> of(const std::vector<const std::type_info*>& types)
    {
        std::vector<Step*> steps;
        for (const std::type_info* type : types) {
            // Each step gets a provider of its own, so no two dependencies share data. The type
            // passed here is what the Repository sees as the input type.
            m_steps.push_back(std::make_unique<Step>(std::make_shared<DataProvider>(), *type, "dep"));
            steps.push_back(m_steps.back().get());
        }
        return steps;
    }

private:
    // Owns the steps behind the pointers handed out. Holding them through unique_ptr matters: when
    // the vector grows, only the owners move, and the addresses already returned stay good.
    std::vector<std::unique_ptr<Step>> m_steps;
};

class RepositoryTest : public zv::test::GpuFixture
{
protected:
    // The override replaces the fixture's own set-up, so that one must be called explicitly. The
    // non-threaded scheduler is then configured before the test body makes its first step.
    void SetUp() override
    {
        GpuFixture::SetUp();
        test::useScheduler(false);
    }
};

// One expectation for a step that can be made. Types are held as pointers because std::type_info
// can't be copied; typeid objects live until the program ends, so the pointers never dangle.
struct CatalogueRow
{
    SI::DefinedProcessing type;
    // Types of the dependencies in the order they are passed, one per dependency; a repeated type
    // means separate steps of that type.
    std::vector<const std::type_info*> inputs;
    const std::type_info* out;
    bool gpu;
    // Expected parametersAreSet() straight after making, before anyone has set parameters: true
    // means the step can do without them.
    bool parameterless;
    bool changeable;
};

// Makes a step for every row and compares its type, flags and name with that row.
TEST_F(RepositoryTest, EveryStepTypeIsMadeWithItsOutputTypeAndFlags)
{
    // A step type appears once per input type when its output depends on the input: Slice turns a
    // HoloStack into a Hologram but an RIVol into an RIPlane, and the AsVol rows are the same
    // pairs reversed. ComposeRGBA2D is also made with no inputs at all and must still report
    // StainedRIPlane. GradientNorm3D is the single row that needs no parameters, and the
    // ComposeRGBA rows are the ones with changeable dependencies.
    const std::vector<CatalogueRow> rows = {
        {SI::Slice, {&typeid(HoloStack)}, &typeid(Hologram), false, false, false},
        {SI::Slice, {&typeid(RIVol)}, &typeid(RIPlane), false, false, false},
        {SI::Slice, {&typeid(ImagRIVol)}, &typeid(ImagRIPlane), false, false, false},
        {SI::Slice, {&typeid(StainedRIVol)}, &typeid(StainedRIPlane), false, false, false},
        {SI::Slice, {&typeid(StainAlphaVol)}, &typeid(StainAlphaPlane), false, false, false},
        {SI::Slice, {&typeid(RIGradVol)}, &typeid(RIGradPlane), false, false, false},
        {SI::AsVol, {&typeid(Hologram)}, &typeid(HoloStack), false, false, false},
        {SI::AsVol, {&typeid(RIPlane)}, &typeid(RIVol), false, false, false},
        {SI::AsVol, {&typeid(ImagRIPlane)}, &typeid(ImagRIVol), false, false, false},
        {SI::AsVol, {&typeid(StainedRIPlane)}, &typeid(StainedRIVol), false, false, false},
        {SI::AsVol, {&typeid(StainAlphaPlane)}, &typeid(StainAlphaVol), false, false, false},
        {SI::AsVol, {&typeid(RIGradPlane)}, &typeid(RIGradVol), false, false, false},
        {SI::GetFluoFromMap, {&typeid(FluoImagesMap)}, &typeid(FluoImage), false, false, false},
        {SI::Histogram, {&typeid(RIVol)}, &typeid(params::Histogram), false, false, false},
        {SI::Histogram, {&typeid(RIPlane)}, &typeid(params::Histogram), false, false, false},
        {SI::Histogram, {&typeid(RIGradVol)}, &typeid(params::Histogram), false, false, false},
        {SI::Histogram, {&typeid(FluoImage)}, &typeid(params::Histogram), false, false, false},
        {SI::Normalize, {&typeid(RIVol)}, &typeid(RIVol), false, false, false},
        {SI::Normalize, {&typeid(RIPlane)}, &typeid(RIPlane), false, false, false},
        {SI::Normalize, {&typeid(FluoImage)}, &typeid(FluoImage), false, false, false},
        {SI::Threshold, {&typeid(params::Histogram)}, &typeid(double), false, false, false},
        {SI::FluoBackgroundSubtraction, {&typeid(FluoImage)}, &typeid(FluoImage), true, false, false},
        {SI::RIBackgroundSubtraction, {&typeid(RIGradVol)}, &typeid(RIVol), true, false, false},
        {SI::EdgePreservingFilter, {&typeid(RIVol)}, &typeid(RIVol), true, false, false},
        {SI::EdgePreservingFilter, {&typeid(RIPlane)}, &typeid(RIPlane), true, false, false},
        {SI::EdgePreservingFilter, {&typeid(FluoImage)}, &typeid(FluoImage), true, false, false},
        {SI::GradientNorm3D, {&typeid(RIVol)}, &typeid(RIGradVol), false, true, false},
        {SI::StainToAlpha2D, {&typeid(RIGradPlane)}, &typeid(StainAlphaPlane), false, false, false},
        {SI::StainToAlpha3D, {&typeid(RIGradVol)}, &typeid(StainAlphaVol), false, false, false},
        {SI::FluoToAlpha2D, {&typeid(FluoImage)}, &typeid(StainAlphaPlane), false, false, false},
        {SI::ComposeRGBA2D, {}, &typeid(StainedRIPlane), false, false, true},
        {SI::ComposeRGBA2D,
         {&typeid(StainAlphaPlane), &typeid(StainAlphaPlane), &typeid(StainAlphaPlane)},
         &typeid(StainedRIPlane),
         false,
         false,
         true},
        {SI::ComposeRGBA3D,
         {&typeid(StainAlphaVol), &typeid(StainAlphaVol)},
         &typeid(StainedRIVol),
         false,
         false,
         true},
        {SI::RIToRGBA, {&typeid(RIVol)}, &typeid(StainedRIVol), false, false, false},
        {SI::Overlay2D,
         {&typeid(StainedRIPlane), &typeid(StainedRIPlane)},
         &typeid(StainedRIPlane),
         false,
         false,
         false},
        {SI::Overlay3D, {&typeid(StainedRIVol), &typeid(StainedRIVol)}, &typeid(StainedRIVol), false, false, false},
        {SI::StainProperties, {&typeid(RIGradVol)}, &typeid(StainProperties), false, false, false},
    };
    for (const CatalogueRow& row : rows) {
        // Adds the row's step type and output to any failure message in this pass, as the
        // assertions alone wouldn't tell which row failed.
        SCOPED_TRACE(SI::typeName(row.type) + " -> " + readableTypeName(*row.out));
        // Declared before the made step so that it is destroyed after it; the step's dependencies
        // therefore outlive the step.
        Dependencies dependencies;
        auto step = Repository::makeProcessingStep(row.type, dependencies.of(row.inputs), "made");
        // A null step ends the whole test here, leaving later rows unchecked, because the lines
        // below dereference it. The EXPECT checks let the loop go on.
        ASSERT_TRUE(step);
        EXPECT_EQ(step->outputType(), *row.out);
        EXPECT_EQ(step->isGpu(), row.gpu);
        EXPECT_EQ(step->parametersAreSet(), row.parameterless);
        EXPECT_EQ(step->areDependenciesChangeable(), row.changeable);
        EXPECT_EQ(step->name(), "made");
    }
}

// One expectation for a combination that must be refused. The last two members have defaults, so a
// row with a fixed text and a LogicError needs just the first three.
struct RefusalRow
{
    // An int rather than the enum, so that rows can also hold numbers such as 21 and -1 that are
    // expected to be reported as not implemented.
    int type;
    std::vector<const std::type_info*> inputs;
    // The full expected text when named is null, otherwise the part before the type name,
    // including its trailing space.
    std::string message;
    // Selects the expected exception: InvalidArgument when true, LogicError when false. The two
    // source types use true.
    bool invalidArgument = false;
    // The input type the message must end with, or null when the refusal is about the count or the
    // step type itself.
    const std::type_info* named = nullptr;
};

// Asks for every refused combination and checks both the exception type and the complete message.
TEST_F(RepositoryTest, RefusalsNameTheCountOrTheOffendingType)
{
    const auto* fluo = &typeid(FluoImage);
    const auto* riVol = &typeid(RIVol);
    const auto* plane = &typeid(StainedRIPlane);
    const auto* vol = &typeid(StainedRIVol);
    // Rows with several inputs fix which one gets blamed. Overlay2D with two volumes must name the
    // first, with a plane and a volume the second; ComposeRGBA2D with a good first input must
    // still name the bad second one. Source types are refused with the same text whether or not
    // inputs are given.
    const std::vector<RefusalRow> rows = {
        {21, {riVol}, "Not implemented"},
        {-1, {riVol}, "Not implemented"},
        {SI::SourceRiVol, {}, "Cannot instantiate a Step that produces source data.", true},
        {SI::SourceFluoImage, {riVol}, "Cannot instantiate a Step that produces source data.", true},
        {SI::Slice, {}, "Slice can only work using a single input"},
        {SI::Slice, {fluo}, "unhandled 3D data type for slice step: ", false, fluo},
        {SI::AsVol, {fluo, fluo}, "AsVol can only work using a single input"},
        {SI::AsVol, {riVol}, "unhandled data type for AsVol step: ", false, riVol},
        {SI::GetFluoFromMap, {}, "GetFluoFromMap can only work using a single input"},
        {SI::GetFluoFromMap, {fluo}, "GetFluoFromMap expects a FluoImagesMap as input data, instead got ", false, fluo},
        {SI::Histogram, {}, "Histogram can only work using a single input"},
        {SI::Histogram,
         {plane},
         "Histogram expects a framedata::RIVol, a framedata::RIPlane, a framedata::RIGradVol "
         "or a framedata::FluoImage as input data, instead got ",
         false,
         plane},
        {SI::Normalize, {}, "Normalization can only work using a single input"},
        {SI::Normalize,
         {&typeid(RIGradVol)},
         "Normalization expects a framedata::RIVol, a framedata::RIPlane or a "
         "framedata::FluoImage as input data, instead got ",
         false,
         &typeid(RIGradVol)},
        {SI::Threshold, {}, "Threshold can only work using a single input"},
        {SI::Threshold, {riVol}, "Threshold expects a Histogram as input data, instead got ", false, riVol},
        {SI::FluoBackgroundSubtraction, {}, "FluoBackgroundSubtraction can only work using a single input"},
        {SI::FluoBackgroundSubtraction,
         {riVol},
         "FluoBackgroundSubtraction expects a framedata::FluoImage as input data, instead got ",
         false,
         riVol},
        {SI::RIBackgroundSubtraction, {}, "RIBackgroundSubtraction can only work using a single input"},
        {SI::RIBackgroundSubtraction,
         {riVol},
         "RIBackgroundSubtraction expects a framedata::RIGradVol as input data, instead got ",
         false,
         riVol},
        {SI::EdgePreservingFilter, {}, "EdgePreservingFilter can only work using a single input"},
        {SI::EdgePreservingFilter,
         {&typeid(FluoImagesMap)},
         "EdgePreservingFilter expects a framedata::RIVol, a framedata::RIPlane or a framedata::FluoImage as input "
         "data, instead got ",
         false,
         &typeid(FluoImagesMap)},
        {SI::GradientNorm3D, {}, "GradientNorm3D can only work using a single input"},
        {SI::GradientNorm3D,
         {fluo},
         "GradientNorm3D expects a framedata::RIVol as input data, instead got ",
         false,
         fluo},
        {SI::StainToAlpha2D, {}, "StainToAlpha2D can only work using a single input"},
        {SI::StainToAlpha2D,
         {riVol},
         "StainToAlpha2D expects a framedata::RIGradPlane as input data, instead got ",
         false,
         riVol},
        {SI::StainToAlpha3D, {}, "StainToAlpha3D can only work using a single input"},
        {SI::StainToAlpha3D,
         {riVol},
         "StainToAlpha3D expects a framedata::RIGradVol as input data, instead got ",
         false,
         riVol},
        {SI::FluoToAlpha2D, {}, "FluoToAlpha2D can only work using a single input"},
        {SI::FluoToAlpha2D,
         {riVol},
         "FluoToAlpha2D expects a framedata::FluoImage as input data, instead got ",
         false,
         riVol},
        {SI::ComposeRGBA2D,
         {&typeid(StainAlphaPlane), &typeid(StainAlphaVol)},
         "ComposeRGBA2D expects a framedata::StainAlphaPlane as input data, instead got ",
         false,
         &typeid(StainAlphaVol)},
        {SI::ComposeRGBA3D,
         {&typeid(StainAlphaPlane)},
         "ComposeRGBA3D expects a framedata::StainAlphaVol as input data, instead got ",
         false,
         &typeid(StainAlphaPlane)},
        {SI::RIToRGBA, {}, "RIToRGBA can only work using a single input"},
        {SI::RIToRGBA, {fluo}, "RIToRGBA expects a framedata::RIVol as input data, instead got ", false, fluo},
        {SI::Overlay2D, {plane}, "Overlay2D can only work with exactly 2 inputs"},
        {SI::Overlay2D, {plane, plane, plane}, "Overlay2D can only work with exactly 2 inputs"},
        {SI::Overlay2D,
         {vol, vol},
         "Overlay2D expects a framedata::StainedRIPlane as first input data, instead got ",
         false,
         vol},
        {SI::Overlay2D,
         {plane, vol},
         "Overlay2D expects a framedata::StainedRIPlane as second input data, instead got ",
         false,
         vol},
        {SI::Overlay3D, {}, "Overlay3D can only work with exactly 2 inputs"},
        {SI::Overlay3D,
         {plane, vol},
         "Overlay3D expects a framedata::StainedRIVol as first input data, instead got ",
         false,
         plane},
        {SI::Overlay3D,
         {vol, plane},
         "Overlay3D expects a framedata::StainedRIVol as second input data, instead got ",
         false,
         plane},
        {SI::StainProperties, {}, "StainProperties can only work using a single input"},
        {SI::StainProperties,
         {riVol},
         "StainProperties expects a framedata::RIGradVol as input data, instead got ",
         false,
         riVol},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.message);
        Dependencies dependencies;
        // Wrapped in a lambda so that the throw happens inside the checking helper. It captures by
        // reference and is run within this pass of the loop, while row and dependencies still
        // exist.
        const auto make = [&] {
            Repository::makeProcessingStep(static_cast<SI::DefinedProcessing>(row.type), dependencies.of(row.inputs),
                                           "refused");
        };
        // The type name is computed instead of written into the table, since its spelling depends
        // on the compiler. For Slice on a FluoImage this gives "unhandled 3D data type for slice
        // step: " followed by readableTypeName(typeid(FluoImage)).
        const std::string expected = row.message + (row.named ? readableTypeName(*row.named) : "");
        // The exception type is a template argument and must be known at compile time, so the flag
        // picks between two calls.
        if (row.invalidArgument) {
            zv::test::expectLoggedThrow<InvalidArgument>(make, expected);
        } else {
            zv::test::expectLoggedThrow<LogicError>(make, expected);
        }
    }
}

// The refusal table builds its expected texts with readableTypeName itself, so it wouldn't notice
// unreadable names; this test checks the function on its own.
TEST_F(RepositoryTest, TypeNamesInMessagesAreReadable)
{
    EXPECT_EQ(readableTypeName(typeid(double)), "double");
    // Looks just for the qualified namespace, which leaves room for differences in how compilers
    // spell the rest of the name.
    EXPECT_NE(readableTypeName(typeid(RIVol)).find("zv::framedata::"), std::string::npos);
}

// Compares two questions about a chain: outputType and publishedType agree for Normalize but
// differ for Slice, where the first gives the volume type of the source and the second the plane.
TEST_F(RepositoryTest, OutputTypeFollowsPassThroughStepsToTheSource)
{
    // Identifiers refer to their dependencies by address, so each one is declared before those
    // that use it and all stay in scope until the last query.
    const SI source(SI::SourceRiVol, "ri");
    const SI fluoSource(SI::SourceFluoImage, "fluo");
    const SI filter(SI::EdgePreservingFilter, {&source}, "filter");
    const SI normalize(SI::Normalize, {&filter}, "normalize");
    const SI slice(SI::Slice, {&source}, "slice");
    const SI asVol(SI::AsVol, {&slice}, "asVol");
    const SI histogram(SI::Histogram, {&normalize}, "histogram");
    const SI threshold(SI::Threshold, {&histogram}, "threshold");
    const SI channel(SI::GetFluoFromMap, {&fluoSource}, "channel");
    const SI fluoNormalize(SI::Normalize, {&channel}, "fluoNormalize");
    // Neither Normalize nor EdgePreservingFilter changes the type, so the answer comes from the
    // source: normalize, filter, source, RIVol.
    EXPECT_EQ(*Repository::outputType(&normalize), typeid(RIVol));
    EXPECT_EQ(*Repository::outputType(&slice), typeid(RIVol));
    EXPECT_EQ(*Repository::outputType(&threshold), typeid(double));
    EXPECT_EQ(*Repository::outputType(&fluoSource), typeid(FluoImagesMap));
    // The source yields a FluoImagesMap, GetFluoFromMap turns it into a FluoImage, and Normalize
    // passes that on.
    EXPECT_EQ(*Repository::outputType(&fluoNormalize), typeid(FluoImage));
    // What the made steps publish: the paired plane and volume.
    EXPECT_EQ(*Repository::publishedType(&slice), typeid(RIPlane));
    // Traced from the source: RIVol is sliced to RIPlane, and AsVol pairs RIPlane with RIVol
    // again.
    EXPECT_EQ(*Repository::publishedType(&asVol), typeid(RIVol));
    EXPECT_EQ(*Repository::publishedType(&normalize), typeid(RIVol));

    // The same unimplemented number as in the refusal table, but here the message must contain the
    // number.
    const SI unknown(static_cast<SI::DefinedProcessing>(21), "unknown");
    zv::test::expectLoggedThrow<LogicError>([&] { Repository::outputType(&unknown); },
                                            "Unimplemented step type 21. Please implement!");
    // The type of a Slice follows from its dependency; with none there is nothing to follow, and a
    // LogicError is expected. Its text isn't checked.
    const SI orphan(SI::Slice, "orphan");
    EXPECT_THROW(Repository::outputType(&orphan), LogicError);

    // The accepted types are the three that have EdgePreservingFilter rows in the catalogue; keep
    // the two in step when the filter learns a new input.
    EXPECT_TRUE(isEdgePreservingFilterInput(typeid(RIVol)));
    EXPECT_TRUE(isEdgePreservingFilterInput(typeid(RIPlane)));
    EXPECT_TRUE(isEdgePreservingFilterInput(typeid(FluoImage)));
    EXPECT_FALSE(isEdgePreservingFilterInput(typeid(RIGradVol)));
    EXPECT_FALSE(isEdgePreservingFilterInput(typeid(FluoImagesMap)));
}

} // namespace
} // namespace zv::processing
