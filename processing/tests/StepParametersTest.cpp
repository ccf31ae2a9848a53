/*
 * Covers how Repository treats the parameter of a step: whether a value's type fits, how it is
 * written to JSON, and how it is read back. For several step types the expected type depends on
 * what the step is fed with, so the tests share a Graph that offers the same step type with
 * different inputs. Valid values go through a full round trip, while hand-written JSON shows where
 * reading clamps, fills in defaults or refuses. Refusals separate values out of bounds from JSON
 * of the wrong kind.
 */
#include <processing/backend/Repository.h>
#include <processing/backend/StepIdentifier.h>

#include <algochain/StainColor.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/PeronaMalik.h>
#include <algochain/parameters/RiToRgba.h>
#include <algochain/parameters/ThresholdingType.h>
#include <algochain/parameters/ValRange.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <framestore/serialization/tiffutils.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <functional>
#include <limits>
#include <tuple>

namespace zv::processing {
namespace {

namespace params = zv::algochain::parameters;
using SI = StepIdentifier;
using Array3f = std::array<float, 3>;
using Array3b = std::array<unsigned char, 3>;
using Array4f = std::array<float, 4>;
using Array4b = std::array<unsigned char, 4>;
using FluoAlpha = std::tuple<StainColor, double>;

Json::Value parse(const std::string& text)
{
    Json::Value json;
    Json::CharReaderBuilder builder;
    std::string errors;
    // newCharReader hands over ownership, hence the unique_ptr. A parse error is reported as a
    // test failure with the reader's text, but the helper still returns, so the caller goes on
    // with whatever was parsed.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &json, &errors)) << errors;
    return json;
}

Stainwise stain()
{
    Stainwise stain;
    // The blue part 0x0f needs a leading zero in hex, so a writer that drops it would not produce
    // the "#12ab0f" expected by the round-trip test.
    stain.color = StainColor(0x12, 0xab, 0x0f);
    stain.alpha = 0.75;
    stain.hardness = 0.25;
    stain.stainRegion.indexMin = 1.335;
    stain.stainRegion.indexMax = 1.36;
    stain.stainRegion.gradNormMin = 0.01;
    stain.stainRegion.gradNormMax = 0.5;
    stain.id = 4;
    stain.name = "nucleus";
    stain.isVisible = false;
    stain.asBackground = true;
    stain.riShift = 0.002;
    return stain;
}

/// A small graph with every input the parameter rules look at.
struct Graph
{
    // The steps refer to each other by address, so a Graph has to stay in place while it is used.
    // Each one is declared after its inputs, because members are initialised in declaration order.
    SI ri{SI::SourceRiVol, "ri"};
    SI fluoMap{SI::SourceFluoImage, "fluoMap"};
    SI fluo{SI::GetFluoFromMap, {&fluoMap}, "fluo"};
    SI grad{SI::GradientNorm3D, {&ri}, "grad"};
    SI slice{SI::Slice, {&ri}, "slice"};
    SI histogramRi{SI::Histogram, {&ri}, "histogramRi"};
    // A histogram of a slice of ri takes float values, just like one of ri itself.
    SI histogramPlane{SI::Histogram, {&slice}, "histogramPlane"};
    SI histogramGrad{SI::Histogram, {&grad}, "histogramGrad"};
    SI fluoNormalize{SI::Normalize, {&fluo}, "fluoNormalize"};
    // The fluorescence source is two steps up, behind a normalize step. The histogram still has to
    // take bytes, so looking at the direct input's type alone is not enough to tell it from other
    // normalized data.
    SI histogramFluo{SI::Histogram, {&fluoNormalize}, "histogramFluo"};
    SI normalizeRi{SI::Normalize, {&ri}, "normalizeRi"};
    // Gradient input is accepted by a histogram, but normalize and the filter have no parameter
    // type for it.
    SI normalizeGrad{SI::Normalize, {&grad}, "normalizeGrad"};
    SI filterRi{SI::EdgePreservingFilter, {&ri}, "filterRi"};
    SI filterFluo{SI::EdgePreservingFilter, {&fluo}, "filterFluo"};
    SI filterGrad{SI::EdgePreservingFilter, {&grad}, "filterGrad"};
    // Without an input there is nothing to derive the value type from, so these three steps have
    // no valid parameter type in the table below.
    SI histogramAlone{SI::Histogram, "histogramAlone"};
    SI normalizeAlone{SI::Normalize, "normalizeAlone"};
    SI filterAlone{SI::EdgePreservingFilter, "filterAlone"};
    SI asVol{SI::AsVol, {&slice}, "asVol"};
    SI threshold{SI::Threshold, {&histogramRi}, "threshold"};
    SI fluoBackground{SI::FluoBackgroundSubtraction, {&fluo}, "fluoBackground"};
    SI riBackground{SI::RIBackgroundSubtraction, {&grad}, "riBackground"};
    // This step has no input either, yet it accepts a Stainwise: its parameter type does not
    // depend on what feeds it.
    SI stain2D{SI::StainToAlpha2D, "stain2D"};
    SI stain3D{SI::StainToAlpha3D, {&grad}, "stain3D"};
    SI fluoAlpha{SI::FluoToAlpha2D, {&fluo}, "fluoAlpha"};
    SI compose3D{SI::ComposeRGBA3D, "compose3D"};
    SI toRgba{SI::RIToRGBA, {&ri}, "toRgba"};
    SI overlay2D{SI::Overlay2D, "overlay2D"};
    SI overlay3D{SI::Overlay3D, "overlay3D"};
    SI properties{SI::StainProperties, {&grad}, "properties"};
    // 25 lies beyond the defined step types, which end at 20, and so reaches the branches for
    // types that have no rule.
    SI unknown{static_cast<SI::DefinedProcessing>(25), "unknown"};
};

struct ValidityRow
{
    // Points into the Graph of the test, which must outlive the row.
    const SI* step;
    // boost::any keeps the exact type it was given and never converts, so 3, 3u and 3L are three
    // different cases.
    boost::any value;
    bool valid;
};

TEST(StepParametersTest, ValidityIsByExactTypeAndFollowsTheInput)
{
    const Graph g;
    params::ValRange<float2> riRange;
    // Most rows come in near-miss pairs. For a slice the int 3 fits while 3u and 3L do not, and a
    // tuple with a float alpha is refused where a double is expected. Only the type counts here:
    // -7 passes for a slice and an all-zero array for a histogram. Steps such as grad or
    // compose3D, which use no parameter, accept a value of an unrelated type.
    const std::vector<ValidityRow> rows = {
        {&g.unknown, boost::any(), true},
        {&g.ri, std::string("anything"), true},
        {&g.grad, 3.5, true},
        {&g.compose3D, 1, true},
        {&g.slice, 3, true},
        {&g.slice, 3u, false},
        {&g.slice, 3L, false},
        {&g.slice, -7, true},
        {&g.asVol, 4, true},
        {&g.fluo, FluoChannel::GFP, true},
        {&g.fluo, 1, false},
        {&g.histogramRi, Array3f{}, true},
        {&g.histogramPlane, Array3f{}, true},
        {&g.histogramGrad, Array3f{}, true},
        {&g.histogramGrad, Array3b{}, false},
        {&g.histogramFluo, Array3b{}, true},
        {&g.histogramFluo, Array3f{}, false},
        {&g.histogramAlone, Array3f{}, false},
        {&g.normalizeRi, Array4f{}, true},
        {&g.normalizeRi, Array3f{}, false},
        {&g.fluoNormalize, Array4b{}, true},
        {&g.normalizeGrad, Array4f{}, false},
        {&g.normalizeGrad, Array4b{}, false},
        {&g.normalizeAlone, Array4f{}, false},
        {&g.filterRi, params::PeronaMalik{}, true},
        {&g.filterFluo, params::PeronaMalik{}, true},
        {&g.filterGrad, params::PeronaMalik{}, false},
        {&g.filterAlone, params::PeronaMalik{}, false},
        {&g.threshold, params::ThresholdingType::Yen, true},
        {&g.threshold, 1, false},
        {&g.fluoBackground, params::ValRange<unsigned char>{}, true},
        {&g.fluoBackground, riRange, false},
        {&g.riBackground, riRange, true},
        {&g.stain2D, stain(), true},
        {&g.stain3D, Stainwise(), true},
        {&g.properties, std::string("nucleus"), false},
        {&g.fluoAlpha, FluoAlpha(StainColor(1, 2, 3), 0.5), true},
        {&g.fluoAlpha, std::make_tuple(StainColor(1, 2, 3), 0.5f), false},
        {&g.toRgba, params::RiToRgba{&ColorMap::MAGMA, std::nullopt}, true},
        {&g.toRgba, 1, false},
        {&g.overlay2D, 0.5f, true},
        {&g.overlay2D, 0.5, false},
        {&g.overlay3D, 0.5f, true},
    };
    for (const ValidityRow& row : rows) {
        // Several rows share a step, so the trace also names the type held, to identify the
        // failing row.
        SCOPED_TRACE(row.step->name() + " holding " + readableTypeName(row.value.type()));
        EXPECT_EQ(Repository::parameterIsValidForStep(row.step, row.value), row.valid);
    }
    // The unknown type accepts an empty value, as the first row shows, but throws as soon as there
    // is something to judge.
    zv::test::expectLoggedThrow<LogicError>([&] { Repository::parameterIsValidForStep(&g.unknown, 1); },
                                            "Unimplemented. Please implement!");
}

TEST(StepParametersTest, TypesWithoutStoredFormWriteNullAndReadEmpty)
{
    const Graph g;
    for (const SI* step : {&g.ri, &g.grad, &g.compose3D, &g.unknown}) {
        SCOPED_TRACE(step->name());
        EXPECT_TRUE(Repository::serializeParameters(step, boost::any()).isNull());
        EXPECT_TRUE(Repository::unserializeParameters(step, Json::Value()).empty());
    }
    // A value given to a step type without a stored form is dropped silently in both directions:
    // 3.5 is written as null and a stored 12 is read as empty.
    EXPECT_TRUE(Repository::serializeParameters(&g.grad, 3.5).isNull());
    EXPECT_TRUE(Repository::unserializeParameters(&g.compose3D, Json::Value(12)).empty());
    const params::RiToRgba toRgba{&ColorMap::MAGMA, std::nullopt};
    // An RiToRgba is a valid parameter for this step but has no stored form, so it does not
    // survive writing and reading.
    EXPECT_TRUE(Repository::serializeParameters(&g.toRgba, toRgba).isNull());
    EXPECT_TRUE(Repository::unserializeParameters(&g.toRgba, Json::Value(1)).empty());
    // With a gradient input or none at all, normalize cannot choose between the float and the byte
    // form. The validity check answers false for these steps, but writing and reading throw.
    for (const SI* step : {&g.normalizeGrad, &g.normalizeAlone}) {
        zv::test::expectLoggedThrow<LogicError>([&] { Repository::serializeParameters(step, Array4f{}); },
                                                "Unimplemented. Please implement!");
        zv::test::expectLoggedThrow<LogicError>([&] { Repository::unserializeParameters(step, parse("[1, 2, 3, 4]")); },
                                                "Unimplemented. Please implement!");
    }
    zv::test::expectLoggedThrow<LogicError>([&] { Repository::serializeParameters(&g.unknown, 1); },
                                            "Unimplemented. Please implement!");
}

/// Writes the value, reads it back and checks that the same value and the same JSON come out.
template <class T>
void expectRoundTrip(const SI& step, const T& value, const std::function<bool(const T&, const T&)>& same)
{
    SCOPED_TRACE(step.name());
    const Json::Value json = Repository::serializeParameters(&step, value);
    const boost::any read = Repository::unserializeParameters(&step, json);
    // The assertion leaves this helper on a wrong type, before the any_cast below could throw. The
    // calling test continues with its next value.
    ASSERT_EQ(read.type(), typeid(T));
    // The comparison is passed in so that a type can be compared member by member where the caller
    // prefers that to operator==.
    EXPECT_TRUE(same(boost::any_cast<const T&>(read), value)) << json.toStyledString();
    // Writing the value that was read must give identical JSON, which also catches a loss that the
    // comparison passed in does not look at.
    EXPECT_EQ(Repository::serializeParameters(&step, read), json);
    EXPECT_TRUE(Repository::parameterIsValidForStep(&step, read));
}

// Being a template, this can be named as equal<int> and handed over wherever expectRoundTrip wants
// a comparison for that type.
template <class T>
bool equal(const T& a, const T& b)
{
    return a == b;
}

TEST(StepParametersTest, EveryStorableTypeRoundTrips)
{
    const Graph g;
    // A slice position may be negative. The count for asVol may not, as the bounds test further
    // down shows.
    expectRoundTrip<int>(g.slice, -3, equal<int>);
    expectRoundTrip<int>(g.asVol, 12, equal<int>);
    for (FluoChannel channel : {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}) {
        expectRoundTrip<FluoChannel>(g.fluo, channel, equal<FluoChannel>);
    }
    expectRoundTrip<Array3f>(g.histogramGrad, {64.0f, 0.25f, 1.5f}, equal<Array3f>);
    // 0 and 255 are the ends of the byte range and must come back without being clamped or
    // wrapped.
    expectRoundTrip<Array3b>(g.histogramFluo, {200, 0, 255}, equal<Array3b>);
    expectRoundTrip<Array4f>(g.normalizeRi, {1.33f, 1.36f, 0.0f, 1.0f}, equal<Array4f>);
    expectRoundTrip<Array4b>(g.fluoNormalize, {10, 200, 0, 255}, equal<Array4b>);
    for (auto type : {params::ThresholdingType::Otsu, params::ThresholdingType::Yen}) {
        expectRoundTrip<params::ThresholdingType>(g.threshold, type, equal<params::ThresholdingType>);
    }
    expectRoundTrip<params::ValRange<unsigned char>>(g.fluoBackground, {3, 250, 9}, [](const auto& a, const auto& b) {
        return a.first == b.first && a.second == b.second && a.filterSize == b.filterSize;
    });
    params::ValRange<float2> riRange;
    // Here each end of the range is itself a pair of floats, unlike the byte range above, where
    // each end is a single number.
    riRange.first = {1.335f, 1.36f};
    riRange.second = {0.125f, 1.0f};
    riRange.filterSize = 5;
    expectRoundTrip<params::ValRange<float2>>(g.riBackground, riRange, equal<params::ValRange<float2>>);
    expectRoundTrip<params::PeronaMalik>(g.filterFluo, {20, 0.05f, 1.5f}, [](const auto& a, const auto& b) {
        return a.iterations == b.iterations && a.kThreshold == b.kThreshold && a.sigma == b.sigma;
    });
    // These three step types share the Stainwise form, although stain2D has no input and the other
    // two read the gradient.
    for (const SI* step : {&g.stain2D, &g.stain3D, &g.properties}) {
        expectRoundTrip<Stainwise>(*step, stain(), equal<Stainwise>);
    }
    expectRoundTrip<FluoAlpha>(g.fluoAlpha, FluoAlpha(StainColor(255, 0, 16), 0.5), equal<FluoAlpha>);
    expectRoundTrip<float>(g.overlay2D, 0.375f, equal<float>);
    // 0.1f has no exact binary form, but a float widened to double narrows back to the same float,
    // so exact equality holds.
    expectRoundTrip<float>(g.overlay3D, 0.1f, equal<float>);

    // Round trips alone would still pass if writer and reader changed together, so the stored form
    // is fixed here. The colour (255, 0, 16) becomes two lower-case hex digits per part: ff, 00,
    // 10.
    EXPECT_EQ(Repository::serializeParameters(&g.fluoAlpha, FluoAlpha(StainColor(255, 0, 16), 0.5)),
              parse(R"(["#ff0010", 0.5])"));
    EXPECT_EQ(Repository::serializeParameters(&g.threshold, params::ThresholdingType::Yen), Json::Value("YEN"));
    const Json::Value stainJson = Repository::serializeParameters(&g.stain3D, stain());
    EXPECT_EQ(stainJson["color"].asString(), "#12ab0f");
    // The four members are the lower and upper bounds of index and gradient norm.
    EXPECT_EQ(stainJson["stainRegion"].size(), 4u);
}

TEST(StepParametersTest, StoredValuesReadAsTheFormSaysWithBytesClamped)
{
    const Graph g;
    zv::test::LogCapture log;
    // Bytes out of range are clamped and logged instead of refused: 300 becomes 255 and -1 becomes
    // 0. The absent filterSize reads as 0.
    const auto range = boost::any_cast<params::ValRange<unsigned char>>(
        Repository::unserializeParameters(&g.fluoBackground, parse(R"({"rangeMinI": 300, "rangeMaxI": -1})")));
    EXPECT_EQ(range.first, 255);
    EXPECT_EQ(range.second, 0);
    EXPECT_EQ(range.filterSize, 0);
    EXPECT_TRUE(log.contains("out of range"));
    // A short array is filled up with zeros, and the next check shows that surplus elements are
    // ignored, so the array length is not an error.
    EXPECT_EQ(boost::any_cast<Array3b>(Repository::unserializeParameters(&g.histogramFluo, parse("[1]"))),
              (Array3b{1, 0, 0}));
    EXPECT_EQ(boost::any_cast<Array3b>(Repository::unserializeParameters(&g.histogramFluo, parse("[1, 2, 3, 4, 5]"))),
              (Array3b{1, 2, 3}));
    EXPECT_EQ(boost::any_cast<Array4b>(Repository::unserializeParameters(&g.fluoNormalize, parse("[-5, 999, 7, 255]"))),
              (Array4b{0, 255, 7, 255}));
    EXPECT_EQ(
        boost::any_cast<params::ThresholdingType>(Repository::unserializeParameters(&g.threshold, Json::Value("YEN"))),
        params::ThresholdingType::Yen);
    // A real number is accepted for an int and truncated, so 2.9 gives 2 and not 3.
    EXPECT_EQ(boost::any_cast<int>(Repository::unserializeParameters(&g.slice, Json::Value(2.9))), 2);

    // Missing members of a stain fall back to zero or empty text, and the number 1 is accepted as
    // true. The colour has no such fallback: the next test shows that a stain without one is
    // refused.
    const auto partial = boost::any_cast<Stainwise>(
        Repository::unserializeParameters(&g.stain3D, parse(R"({"color": "#010203", "isVisible": 1})")));
    EXPECT_EQ(partial.name, "");
    EXPECT_TRUE(partial.isVisible);
    EXPECT_EQ(partial.id, 0);
    EXPECT_EQ(partial.alpha, 0.0);
    EXPECT_EQ(partial.color, StainColor(1, 2, 3));
}

TEST(StepParametersTest, BadStoredValuesAreRefused)
{
    const Graph g;
    // The stored texts are upper case, as in "YEN", and are matched with case, so "Otsu" is
    // unknown.
    zv::test::expectLoggedThrow<InvalidArgument>(
        [&] { Repository::unserializeParameters(&g.threshold, Json::Value("Otsu")); },
        "Unknown thresholding type Otsu");
    // Only the refusal is fixed here and for the empty array below, not the type of the exception.
    EXPECT_ANY_THROW(Repository::unserializeParameters(&g.stain2D, parse(R"({"name": "no colour"})")));
    EXPECT_ANY_THROW(Repository::unserializeParameters(&g.fluoAlpha, parse("[]")));
    EXPECT_THROW(Repository::unserializeParameters(&g.fluo, Json::Value("UV")), LogicError);

    // Counts and reals that size the work are bounded when read.
    const std::vector<std::pair<const SI*, std::string>> refused = {
        {&g.filterRi, R"({"iterations": -1, "kThreshold": 0.1, "sigma": 1})"},
        {&g.filterRi, R"({"iterations": 10001, "kThreshold": 0.1, "sigma": 1})"},
        {&g.filterRi, R"({"iterations": 5, "kThreshold": 1e300, "sigma": 1})"},
        {&g.filterRi, R"({"iterations": 5, "kThreshold": 0.1, "sigma": -1})"},
        {&g.filterRi, R"({"iterations": 5, "kThreshold": 0.1, "sigma": 1001})"},
        {&g.histogramRi, "[-1, 0, 0]"},
        {&g.histogramRi, "[1e9, 0, 0]"},
        {&g.histogramRi, "[16, 1e300, 0]"},
        {&g.fluoBackground, R"({"rangeMinI": 1, "rangeMaxI": 2, "filterSize": -3})"},
        {&g.riBackground, R"({"filterSize": 100000})"},
        {&g.asVol, "-2"},
        {&g.asVol, "5000"},
    };
    for (const auto& [step, text] : refused) {
        SCOPED_TRACE(step->name() + " " + text);
        // The range check runs on values that convert, such as -1 or 1e9. 1e300 is a valid double
        // but lies far beyond the largest float, about 3.4e38, and has to be refused too instead
        // of turning into infinity.
        const std::string message =
            zv::test::messageOf<InvalidArgument>([&] { Repository::unserializeParameters(step, parse(text)); });
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix with the step's name and leaves the wording of the reason open.
        EXPECT_EQ(message.rfind("Invalid parameters for step " + step->name() + ": ", 0), 0u) << message;
    }
    // The limits themselves are allowed: 10000 iterations and a sigma of 1000 are read, while
    // 10001 and 1001 are refused above.
    const auto filter = boost::any_cast<params::PeronaMalik>(Repository::unserializeParameters(
        &g.filterRi, parse(R"({"iterations": 10000, "kThreshold": 0.1, "sigma": 1000})")));
    EXPECT_EQ(filter.iterations, 10000);

    // A member of a kind jsoncpp cannot convert is a corrupt file, with jsoncpp's text logged.
    const std::vector<std::pair<const SI*, std::string>> wrongKind = {
        {&g.slice, R"("three")"},
        {&g.filterRi, R"({"iterations": "many"})"},
        {&g.histogramRi, R"({"bins": 3})"},
        {&g.fluoBackground, "[1, 2]"},
        {&g.stain3D, R"({"color": "#ffffff", "stainRegion": {"a": 1}})"},
        {&g.overlay2D, "[0.5]"},
    };
    for (const auto& [step, text] : wrongKind) {
        SCOPED_TRACE(step->name() + " " + text);
        zv::test::LogCapture log;
        EXPECT_EQ(
            zv::test::messageOf<framedata::CorruptFile>([&] { Repository::unserializeParameters(step, parse(text)); }),
            "Cannot read postprocessing pipeline");
        // The text ends in a colon and a space because the log goes on with the detail, whereas
        // the exception carries just the fixed sentence.
        EXPECT_TRUE(log.contains("Cannot read postprocessing pipeline: "));
    }
}

} // namespace
} // namespace zv::processing
