#pragma once

// The factory of processing steps: knows, for every step type, the algorithm chain that performs
// it, the frame types its dependencies must deliver, its parameter type and its output type.

#include <processing/backend/Step.h>
#include <processing/backend/StepIdentifier.h>

#include <boost/any.hpp>
#include <json/value.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace zv::processing {

class Repository
{
public:
    Repository() = default;
    Repository(const Repository&) = default;
    Repository(Repository&&) = default;
    Repository& operator=(const Repository&) = default;
    Repository& operator=(Repository&&) = default;

    /// Checks the dependencies' output types and makes the step around a new chain object.
    /// Source steps are refused: the frame processor makes them itself.
    static std::unique_ptr<Step> makeProcessingStep(StepIdentifier::DefinedProcessing type,
                                                    const std::vector<Step*>& dependencies, const std::string& name);

    /// The output type the identifier stands for, without making anything. Slice, AsVol, Normalize
    /// and EdgePreservingFilter report the type of their first dependency.
    static const std::type_info* outputType(StepIdentifier::IdPtr step);

    /// The type of the values the made step publishes: outputType, except that Slice gives the
    /// paired plane and AsVol the paired volume.
    static const std::type_info* publishedType(StepIdentifier::IdPtr step);

    /// True when value may be set as the step's parameter: empty, or exactly the step's type.
    static bool parameterIsValidForStep(StepIdentifier::IdPtr step, const boost::any& value);
    /// The JSON form of the value (null for empty values and for types without a stored form).
    static Json::Value serializeParameters(StepIdentifier::IdPtr step, const boost::any& value);
    /// Reads a stored value. Counts and reals that size work are bounded; bytes outside 0..255 are
    /// clamped with a warning; a member of a kind that cannot convert is a corrupt file.
    static boost::any unserializeParameters(StepIdentifier::IdPtr step, const Json::Value& json);
};

/// True for the three inputs the edge-preserving filter accepts: RIVol, RIPlane and FluoImage.
bool isEdgePreservingFilterInput(const std::type_info& type);

/// The readable (demangled) name of a type, for messages.
std::string readableTypeName(const std::type_info& type);

} // namespace zv::processing
