// The parameter side of the step factory: which value each step type takes and its JSON form.

#include <processing/backend/Repository.h>

#include <processing/LogAndThrow.h>

#include <algochain/StainColor.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/PeronaMalik.h>
#include <algochain/parameters/RiToRgba.h>
#include <algochain/parameters/ThresholdingType.h>
#include <algochain/parameters/ValRange.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <json/value.h>

#include <array>
#include <cmath>
#include <tuple>

namespace zv::processing {

using namespace zv::framedata;
namespace params = zv::algochain::parameters;
using SI = StepIdentifier;

namespace {

// Anything numerically above this is turned away by refuseUnknownType, so it has to stay the
// highest type the switches below handle.
constexpr unsigned LAST_TYPE = SI::StainProperties;

// Bounds on stored values that size allocations or loops; far above what the user interface
// offers, low enough that a hostile document cannot ask for unbounded work.
constexpr double MAX_HISTOGRAM_BINS = 65536.0;
constexpr int MAX_FILTER_ITERATIONS = 10000;
constexpr double MAX_FILTER_SIGMA = 1000.0;
// Shared by both background subtractions; the limit itself is still accepted.
constexpr int MAX_FILTER_SIZE = 1024;
constexpr int MAX_VOLUME_COPIES = 4096;

using Array3f = std::array<float, 3>;
using Array3b = std::array<unsigned char, 3>;
using Array4f = std::array<float, 4>;
using Array4b = std::array<unsigned char, 4>;
using FluoAlpha = std::tuple<StainColor, double>;

/// The input type of the step (its first dependency's output type), or null without dependencies.
const std::type_info* inputTypeOf(SI::IdPtr step)
{
    // Only the first dependency decides how a parameter is interpreted; further ones are not
    // looked at. The null result has to be tested before it is dereferenced, as the two predicates
    // below do.
    return step->dependencies().empty() ? nullptr : Repository::outputType(step->dependencies().front());
}

void refuseUnknownType(SI::IdPtr step)
{
    // The cast to unsigned catches both ends with one comparison: a type of -1 turns into a huge
    // value and is refused as well.
    if (static_cast<unsigned>(step->type()) > LAST_TYPE) {
        logAndThrow<LogicError>(ZV_HERE, "Unimplemented. Please implement!");
    }
}

// Being noreturn, it can end a switch branch without a return value and without falling into the
// next case.
[[noreturn]] void unimplemented()
{
    logAndThrow<LogicError>(ZV_HERE, "Unimplemented. Please implement!");
}

bool isFloatArrayInput(const std::type_info* input, bool histogram)
{
    // A gradient volume counts only when the caller asks on behalf of a histogram, so RIGradVol
    // can have a Histogram parameter but no Normalize parameter. A null input gives false.
    return input
           && (*input == typeid(RIVol) || *input == typeid(RIPlane) || (histogram && *input == typeid(RIGradVol)));
}

bool isFluo(const std::type_info* input)
{
    return input && *input == typeid(FluoImage);
}

/// The type the step's parameter must hold; null when every value is accepted and nothing is
/// stored; &typeid(void) when nothing is valid (a pass-through type without a suitable input).
const std::type_info* expectedType(SI::IdPtr step, const std::type_info* input)
{
    // The three kinds of answer must be kept apart by callers: a null pointer cannot be
    // dereferenced, while typeid(void) can be compared like any other type and matches no stored
    // value.
    switch (step->type()) {
    case SI::Slice:
    case SI::AsVol:
        return &typeid(int);
    case SI::GetFluoFromMap:
        return &typeid(FluoChannel);
    case SI::Histogram:
        // The same step type takes different parameters by input: on an RIPlane a histogram needs
        // three floats, on a FluoImage three bytes, and without a dependency nothing fits.
        return isFloatArrayInput(input, true) ? &typeid(Array3f) : isFluo(input) ? &typeid(Array3b) : &typeid(void);
    case SI::Normalize:
        return isFloatArrayInput(input, false) ? &typeid(Array4f) : isFluo(input) ? &typeid(Array4b) : &typeid(void);
    case SI::Threshold:
        return &typeid(params::ThresholdingType);
    case SI::FluoBackgroundSubtraction:
        return &typeid(params::ValRange<unsigned char>);
    case SI::RIBackgroundSubtraction:
        return &typeid(params::ValRange<float2>);
    case SI::EdgePreservingFilter:
        return input && isEdgePreservingFilterInput(*input) ? &typeid(params::PeronaMalik) : &typeid(void);
    case SI::StainToAlpha2D:
    case SI::StainToAlpha3D:
    case SI::StainProperties:
        return &typeid(Stainwise);
    case SI::FluoToAlpha2D:
        return &typeid(FluoAlpha);
    case SI::RIToRGBA:
        return &typeid(params::RiToRgba);
    case SI::Overlay2D:
    case SI::Overlay3D:
        return &typeid(float);
    case SI::SourceRiVol:
    case SI::SourceFluoImage:
    case SI::GradientNorm3D:
    case SI::ComposeRGBA2D:
    case SI::ComposeRGBA3D:
        return nullptr;
    }
    // Reached only by a value that matches no case above; it is then treated as a type for which
    // no parameter is valid.
    return &typeid(void);
}

/// Types whose value has no stored form: written as null, read as an empty value.
bool storedAsNull(SI::DefinedProcessing type)
{
    // RIToRGBA differs from the others here: expectedType still demands an RiToRgba for it, but
    // the value is not written, so it comes back empty after a round trip.
    return type == SI::SourceRiVol || type == SI::SourceFluoImage || type == SI::GradientNorm3D
           || type == SI::ComposeRGBA2D || type == SI::ComposeRGBA3D || type == SI::RIToRGBA;
}

template <class T, size_t N>
Json::Value arrayJson(const std::array<T, N>& values)
{
    Json::Value json(Json::arrayValue);
    for (T value : values) {
        // Bytes go out as integers, so that {0, 16, 255} becomes [0, 16, 255]. Floats are widened
        // to double, which loses nothing.
        if constexpr (std::is_same_v<T, float>) {
            json.append(static_cast<double>(value));
        } else {
            json.append(static_cast<int>(value));
        }
    }
    return json;
}

Json::Value stainJson(const Stainwise& stain)
{
    // The member names here are the ones Reader::stain looks up; a name changed on one side only
    // would read back as zero, false or an empty string.
    Json::Value json(Json::objectValue);
    json["color"] = stain.color.toHexString();
    json["alpha"] = stain.alpha;
    json["hardness"] = stain.hardness;
    // The region is positional. Reader::stain takes indices 0 to 3 in this same order, so the two
    // must change together.
    Json::Value region(Json::arrayValue);
    region.append(stain.stainRegion.indexMin);
    region.append(stain.stainRegion.indexMax);
    region.append(stain.stainRegion.gradNormMin);
    region.append(stain.stainRegion.gradNormMax);
    json["stainRegion"] = region;
    json["id"] = stain.id;
    json["name"] = stain.name;
    json["isVisible"] = stain.isVisible;
    json["asBackground"] = stain.asBackground;
    json["riShift"] = stain.riShift;
    return json;
}

/// Reads a stored value and refuses it before anything is built from it.
class Reader
{
public:
    explicit Reader(SI::IdPtr step) : m_step(step) {}

    [[noreturn]] void refuse(const std::string& what) const
    {
        // Throws InvalidArgument, not a Json::Exception, so the handler in unserializeParameters
        // does not turn it into CorruptFile.
        logAndThrow<InvalidArgument>(ZV_HERE, "Invalid parameters for step " + m_step->name() + ": " + what);
    }

    /// A byte: values outside 0..255 are clamped rather than wrapped, with a warning.
    unsigned char byte(const Json::Value& json, const std::string& what) const
    {
        // A missing member is a JSON null, which converts to 0 without a warning; text throws a
        // Json::Exception.
        const int value = json.asInt();
        if (value >= 0 && value <= 255) {
            return static_cast<unsigned char>(value);
        }
        // For example 300 becomes 255 and -4 becomes 0, where a plain cast would have turned 300
        // into 44.
        const unsigned char clamped = value < 0 ? 0 : 255;
        logger::getLogger("Processing")
            ->warn("{}:{} Byte value {} of {} for step {} is out of range; using {}", ZV_HERE, value, what,
                   m_step->name(), static_cast<int>(clamped));
        return clamped;
    }

    // Unlike byte, this refuses instead of clamping. Both ends are allowed: with a limit of 4096,
    // 0 and 4096 pass while 4097 and -1 throw.
    int count(const Json::Value& json, int limit, const std::string& what) const
    {
        const int value = json.asInt();
        if (value < 0 || value > limit) {
            refuse(what + " " + std::to_string(value) + " is outside 0.." + std::to_string(limit));
        }
        return value;
    }

    float finite(const Json::Value& json, const std::string& what) const
    {
        // The test comes after the narrowing to float because a number such as 1e39 is finite as a
        // double but becomes infinite here.
        const float value = json.asFloat();
        if (!std::isfinite(value)) {
            refuse(what + " is not a finite number");
        }
        return value;
    }

    // Reads exactly N elements. Missing ones are null and become 0, so [10, 2] read as three
    // floats gives {10, 2, 0}; surplus elements are ignored. A value that is neither an array nor
    // null throws a Json::Exception.
    template <class T, size_t N>
    std::array<T, N> array(const Json::Value& json, bool histogram) const
    {
        std::array<T, N> values{};
        for (Json::ArrayIndex i = 0; i < N; ++i) {
            const std::string what = "element " + std::to_string(i);
            if constexpr (std::is_same_v<T, float>) {
                // Only histogram floats must be finite; the four floats of Normalize are taken as
                // stored. The flag has no effect on bytes.
                values[i] = histogram ? finite(json[i], what) : json[i].asFloat();
            } else {
                values[i] = byte(json[i], what);
            }
        }
        if constexpr (std::is_same_v<T, float>) {
            // Element 0 is the bin count. The comparison relies on finite having run first, since
            // NaN would fail both tests and slip through. Byte arrays need no such check, as 255
            // is below the limit.
            if (histogram && (values[0] < 0.0f || values[0] > MAX_HISTOGRAM_BINS)) {
                refuse("bin count " + std::to_string(values[0]) + " is outside 0.."
                       + std::to_string(static_cast<int>(MAX_HISTOGRAM_BINS)));
            }
        }
        return values;
    }

    Stainwise stain(const Json::Value& json) const
    {
        Stainwise stain;
        stain.color = StainColor(json["color"].asString());
        // Indices follow the order in which stainJson appends them: the two index bounds, then the
        // two gradient norm bounds.
        const Json::Value& region = json["stainRegion"];
        stain.stainRegion.indexMin = region[0].asDouble();
        stain.stainRegion.indexMax = region[1].asDouble();
        stain.stainRegion.gradNormMin = region[2].asDouble();
        stain.stainRegion.gradNormMax = region[3].asDouble();
        stain.alpha = json["alpha"].asDouble();
        stain.hardness = json["hardness"].asDouble();
        stain.id = json["id"].asInt();
        stain.name = json["name"].asString();
        stain.isVisible = json["isVisible"].asBool();
        stain.asBackground = json["asBackground"].asBool();
        stain.riShift = json["riShift"].asDouble();
        return stain;
    }

    // Every value returned must have exactly the type expectedType names for the step, because
    // parameterIsValidForStep and the casts in serializeParameters accept no conversion. Null
    // documents and unknown step types are dealt with by unserializeParameters beforehand.
    boost::any read(const Json::Value& json, const std::type_info* input) const
    {
        switch (m_step->type()) {
        case SI::Slice:
            return json.asInt();
        case SI::AsVol:
            return count(json, MAX_VOLUME_COPIES, "number of copies");
        case SI::GetFluoFromMap:
            return fluoChannelFromString(json.asString());
        case SI::Histogram:
            if (isFloatArrayInput(input, true)) {
                // This is the member template above, not std::array; the result is an Array3f.
                return array<float, 3>(json, true);
            }
            if (isFluo(input)) {
                return array<unsigned char, 3>(json, true);
            }
            unimplemented();
        case SI::Normalize:
            if (isFloatArrayInput(input, false)) {
                return array<float, 4>(json, false);
            }
            if (isFluo(input)) {
                return array<unsigned char, 4>(json, false);
            }
            unimplemented();
        case SI::Threshold: {
            const std::string text = json.asString();
            // The match is exact and case-sensitive, against the same two words
            // serializeParameters writes; "otsu" is refused.
            if (text == "OTSU") {
                return params::ThresholdingType::Otsu;
            }
            if (text == "YEN") {
                return params::ThresholdingType::Yen;
            }
            logAndThrow<InvalidArgument>(ZV_HERE, "Unknown thresholding type " + text);
        }
        case SI::FluoBackgroundSubtraction: {
            params::ValRange<unsigned char> range;
            // The two bounds are clamped to a byte, but a filter size out of range refuses the
            // whole value.
            range.first = byte(json["rangeMinI"], "rangeMinI");
            range.second = byte(json["rangeMaxI"], "rangeMaxI");
            range.filterSize = count(json["filterSize"], MAX_FILTER_SIZE, "filterSize");
            return range;
        }
        case SI::RIBackgroundSubtraction: {
            params::ValRange<float2> range;
            range.first.x = json["rangeMinI"].asFloat();
            range.first.y = json["rangeMaxI"].asFloat();
            range.second.x = json["rangeMinG"].asFloat();
            range.second.y = json["rangeMaxG"].asFloat();
            range.filterSize = count(json["filterSize"], MAX_FILTER_SIZE, "filterSize");
            return range;
        }
        case SI::EdgePreservingFilter: {
            // The input is checked before any member is read, so an unsuitable input is reported
            // as such whatever the JSON holds.
            if (!input || !isEdgePreservingFilterInput(*input)) {
                unimplemented();
            }
            params::PeronaMalik filter;
            filter.iterations = count(json["iterations"], MAX_FILTER_ITERATIONS, "iterations");
            filter.kThreshold = finite(json["kThreshold"], "kThreshold");
            filter.sigma = finite(json["sigma"], "sigma");
            // NaN is already ruled out by finite, so these two comparisons cover every remaining
            // value.
            if (filter.sigma < 0.0f || filter.sigma > MAX_FILTER_SIGMA) {
                refuse("sigma " + std::to_string(filter.sigma) + " is outside 0.."
                       + std::to_string(static_cast<int>(MAX_FILTER_SIGMA)));
            }
            return filter;
        }
        case SI::StainToAlpha2D:
        case SI::StainToAlpha3D:
        case SI::StainProperties:
            return stain(json);
        case SI::FluoToAlpha2D: {
            // Stored as a pair: the colour text at index 0 and the factor at index 1, as
            // serializeParameters appends them.
            const double factor = json[1].asDouble();
            return FluoAlpha(StainColor(json[0].asString()), factor);
        }
        case SI::Overlay2D:
        case SI::Overlay3D:
            // It has to be a float: a double in the boost::any would not match the type
            // expectedType gives for overlays.
            return json.asFloat();
        // What is left are the types storedAsNull lists, which unserializeParameters answers
        // before it gets here.
        default:
            return boost::any();
        }
    }

private:
    // Not owned; the step must outlive the reader, which unserializeParameters creates for a
    // single call.
    SI::IdPtr m_step;
};

} // namespace

bool Repository::parameterIsValidForStep(SI::IdPtr step, const boost::any& value)
{
    // An empty value means no parameter was set and is valid for any step, even before its type is
    // checked.
    if (value.empty()) {
        return true;
    }
    const std::type_info* input = inputTypeOf(step);
    refuseUnknownType(step);
    const std::type_info* expected = expectedType(step, input);
    // Types are compared exactly. For Overlay2D a float passes, but an int or a double is refused
    // although it would convert.
    return !expected || value.type() == *expected;
}

Json::Value Repository::serializeParameters(SI::IdPtr step, const boost::any& value)
{
    // Empty maps to null, and unserializeParameters maps null back to empty.
    if (value.empty()) {
        return Json::Value();
    }
    const std::type_info* input = inputTypeOf(step);
    refuseUnknownType(step);
    // Must come before the comparison below: expectedType returns a null pointer for most of these
    // types, and it is dereferenced there.
    if (storedAsNull(step->type())) {
        return Json::Value();
    }
    if (*expectedType(step, input) == typeid(void)) {
        unimplemented();
    }
    switch (step->type()) {
    case SI::Slice:
    case SI::AsVol:
        // The casts in this switch throw boost::bad_any_cast when the value holds another type, so
        // the value should be one that parameterIsValidForStep accepts.
        return boost::any_cast<int>(value);
    case SI::GetFluoFromMap:
        return fluoChannelToString(boost::any_cast<FluoChannel>(value));
    case SI::Histogram:
        // An unsuitable input was refused above, so whatever is not fluorescence here carries
        // floats.
        return isFluo(input) ? arrayJson(boost::any_cast<Array3b>(value)) : arrayJson(boost::any_cast<Array3f>(value));
    case SI::Normalize:
        return isFluo(input) ? arrayJson(boost::any_cast<Array4b>(value)) : arrayJson(boost::any_cast<Array4f>(value));
    case SI::Threshold:
        switch (boost::any_cast<params::ThresholdingType>(value)) {
        case params::ThresholdingType::Otsu:
            return "OTSU";
        case params::ThresholdingType::Yen:
            return "YEN";
        }
        // Reached only by an enumerator other than the two above; throwing keeps control from
        // running on into the next case.
        logAndThrow<LogicError>(ZV_HERE, "Unimplemented");
    case SI::FluoBackgroundSubtraction: {
        // Casting to a const reference reads the value in place instead of copying it out of the
        // boost::any.
        const auto& range = boost::any_cast<const params::ValRange<unsigned char>&>(value);
        Json::Value json(Json::objectValue);
        json["rangeMinI"] = static_cast<int>(range.first);
        json["rangeMaxI"] = static_cast<int>(range.second);
        json["filterSize"] = range.filterSize;
        return json;
    }
    case SI::RIBackgroundSubtraction: {
        const auto& range = boost::any_cast<const params::ValRange<float2>&>(value);
        Json::Value json(Json::objectValue);
        json["rangeMinI"] = static_cast<double>(range.first.x);
        json["rangeMaxI"] = static_cast<double>(range.first.y);
        json["rangeMinG"] = static_cast<double>(range.second.x);
        json["rangeMaxG"] = static_cast<double>(range.second.y);
        json["filterSize"] = range.filterSize;
        return json;
    }
    case SI::EdgePreservingFilter: {
        const auto& filter = boost::any_cast<const params::PeronaMalik&>(value);
        Json::Value json(Json::objectValue);
        json["iterations"] = filter.iterations;
        json["kThreshold"] = static_cast<double>(filter.kThreshold);
        json["sigma"] = static_cast<double>(filter.sigma);
        return json;
    }
    case SI::StainToAlpha2D:
    case SI::StainToAlpha3D:
    case SI::StainProperties:
        return stainJson(boost::any_cast<const Stainwise&>(value));
    case SI::FluoToAlpha2D: {
        const auto& [color, factor] = boost::any_cast<const FluoAlpha&>(value);
        Json::Value json(Json::arrayValue);
        json.append(color.toHexString());
        json.append(factor);
        return json;
    }
    case SI::Overlay2D:
    case SI::Overlay3D:
        // The widened value can show extra digits, 0.1f appearing as about 0.100000001, but
        // reading it back as float gives the same number.
        return static_cast<double>(boost::any_cast<float>(value));
    default:
        return Json::Value();
    }
}

boost::any Repository::unserializeParameters(SI::IdPtr step, const Json::Value& json)
{
    // Also covers a step stored without a "parameters" member, since looking up a missing member
    // yields null.
    if (json.isNull()) {
        return boost::any();
    }
    const std::type_info* input = inputTypeOf(step);
    refuseUnknownType(step);
    if (storedAsNull(step->type())) {
        return boost::any();
    }
    // The Reader relies on the JSON library throwing when a value does not convert; those failures
    // all end in the handler below.
    try {
        return Reader(step).read(json, input);
    } catch (const Json::Exception& error) {
        // Stored chains come from files the user opens: a member of the wrong kind is a corrupt file.
        const std::string message = "Cannot read postprocessing pipeline";
        logAndThrow<CorruptFile>(logger::located(ZV_HERE, message + ": " + error.what()), message, spdlog::level::err);
    }
}

} // namespace zv::processing
