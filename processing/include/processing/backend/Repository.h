#pragma once

// The factory of processing steps: knows, for every step type, the algorithm chain that performs
// it, the frame types its dependencies must deliver, its parameter type and its output type.

#include <processing/backend/Step.h>
#include <processing/backend/StepIdentifier.h>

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
};

/// True for the three inputs the edge-preserving filter accepts: RIVol, RIPlane and FluoImage.
bool isEdgePreservingFilterInput(const std::type_info& type);

/// The readable (demangled) name of a type, for messages.
std::string readableTypeName(const std::type_info& type);

} // namespace zv::processing
