/*
 * Describes one processing step by its type, its name and pointers to the steps it depends on, and
 * converts step types to and from text. Both conversions rest on TYPE_NAMES: typeName indexes it
 * by enum value, while fromTypeName searches a map built from it at start-up. The dependency
 * pointers form a graph that isDependencyOf walks from a step back towards its sources.
 */
#include "processing/backend/StepIdentifier.h"

#include "processing/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <array>

namespace zv::processing {

namespace {

// The position is the enum value: typeName indexes with it and makeNameTable casts the index back,
// so Histogram has to have the value 5. An entry out of enum order would mislabel types in both
// directions.
constexpr std::array<const char*, 21> TYPE_NAMES = {
    "SourceRiVol",
    "SourceFluoImage",
    "Slice",
    "AsVol",
    "GetFluoFromMap",
    "Histogram",
    "Normalize",
    "Threshold",
    "FluoBackgroundSubtraction",
    "RIBackgroundSubtraction",
    "EdgePreservingFilter",
    "GradientNorm3D",
    "StainToAlpha2D",
    "StainToAlpha3D",
    "FluoToAlpha2D",
    "ComposeRGBA2D",
    "ComposeRGBA3D",
    "RIToRGBA",
    "Overlay2D",
    "Overlay3D",
    "StainProperties",
};

std::map<std::string, StepIdentifier::DefinedProcessing> makeNameTable()
{
    std::map<std::string, StepIdentifier::DefinedProcessing> table;
    for (size_t value = 0; value < TYPE_NAMES.size(); ++value) {
        table.emplace(TYPE_NAMES[value], static_cast<StepIdentifier::DefinedProcessing>(value));
    }
    return table;
}

} // namespace

const std::vector<StepIdentifier::DefinedProcessing> StepIdentifier::ALL = {
    SourceRiVol,
    SourceFluoImage,
    GetFluoFromMap,
    AsVol,
    Slice,
    GradientNorm3D,
    StainToAlpha2D,
    StainToAlpha3D,
    FluoToAlpha2D,
    ComposeRGBA2D,
    ComposeRGBA3D,
    RIToRGBA,
    Overlay2D,
    Overlay3D,
    StainProperties,
    Histogram,
    Normalize,
    Threshold,
    FluoBackgroundSubtraction,
    RIBackgroundSubtraction,
    EdgePreservingFilter,
};

// Filled during dynamic initialisation, which can rely on TYPE_NAMES because a constexpr array has
// its contents before that phase.
const std::map<std::string, StepIdentifier::DefinedProcessing> StepIdentifier::definedProcessingsByName_ =
    makeNameTable();

StepIdentifier::StepIdentifier(DefinedProcessing type, const std::string& requestedName)
    : StepIdentifier(type, {}, requestedName)
{
}

StepIdentifier::StepIdentifier(DefinedProcessing type, const std::vector<IdPtr>& dependencies,
                               const std::string& requestedName)
    : m_dependencies(dependencies), m_type(type)
{
    // make_name reads m_type, so this has to run after the member initialisers.
    m_name = make_name(requestedName);
}

StepIdentifier::DefinedProcessing StepIdentifier::type() const
{
    return m_type;
}

std::string StepIdentifier::name() const
{
    return m_name;
}

std::string StepIdentifier::typeName() const
{
    return typeName(m_type);
}

const std::vector<StepIdentifier::IdPtr>& StepIdentifier::dependencies() const
{
    return m_dependencies;
}

std::string StepIdentifier::typeName(DefinedProcessing type)
{
    const auto value = static_cast<int>(type);
    if (value < 0 || value >= static_cast<int>(TYPE_NAMES.size())) {
        return "UNKOWN";
    }
    return TYPE_NAMES[static_cast<size_t>(value)];
}

StepIdentifier::DefinedProcessing StepIdentifier::fromTypeName(const std::string& name)
{
    // The match is exact, case included. The fallback text that typeName gives for an out-of-range
    // value is not in the table, so it does not convert back.
    const auto found = definedProcessingsByName_.find(name);
    if (found == definedProcessingsByName_.end()) {
        logAndThrow<LogicError>(ZV_HERE, "Undefined processing " + name);
    }
    return found->second;
}

// Depth-first search through the ancestors of other, comparing addresses rather than names. If C
// depends on B and B on A, asking A about C visits B, recurses and matches A. The recursion needs
// a graph without cycles to end.
bool StepIdentifier::isDependencyOf(const StepIdentifier& other) const
{
    for (const IdPtr dependency : other.m_dependencies) {
        if (dependency == this || isDependencyOf(*dependency)) {
            return true;
        }
    }
    return false;
}

// A requested name is taken as it stands, without a check for duplicates. An empty one gives a
// random UUID followed by the type name, which keeps unnamed steps of the same type apart.
std::string StepIdentifier::make_name(const std::string& requestedName) const
{
    if (!requestedName.empty()) {
        return requestedName;
    }
    // The generator reads the operating system's random source; its entropy error propagates.
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator()) + "<" + typeName(m_type) + ">";
}

} // namespace zv::processing
