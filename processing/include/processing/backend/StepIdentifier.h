#pragma once

// The identity of one node of a processing graph: its step type, its unique name and the
// ordered identifiers it depends on (the order is the order of the built step's inputs).
// Identifiers carry no data and run nothing. Only the chain that owns them changes their
// dependency lists, and it emits one of the signals below right after each change.

#include <QObject>

#include <map>
#include <string>
#include <vector>

namespace zv::processing {

class StepIdentifier : public QObject
{
    Q_OBJECT

public:
    using IdPtr = const StepIdentifier*;

    enum DefinedProcessing
    {
        SourceRiVol = 0,
        SourceFluoImage = 1,
        Slice = 2,
        AsVol = 3,
        GetFluoFromMap = 4,
        Histogram = 5,
        Normalize = 6,
        Threshold = 7,
        FluoBackgroundSubtraction = 8,
        RIBackgroundSubtraction = 9,
        EdgePreservingFilter = 10,
        GradientNorm3D = 11,
        StainToAlpha2D = 12,
        StainToAlpha3D = 13,
        FluoToAlpha2D = 14,
        ComposeRGBA2D = 15,
        ComposeRGBA3D = 16,
        RIToRGBA = 17,
        Overlay2D = 18,
        Overlay3D = 19,
        StainProperties = 20,
    };

    /// Every step type, in the order in which catalogues list them.
    static const std::vector<DefinedProcessing> ALL;

    /// An empty requested name is replaced by "<uuid v4><TypeName>".
    StepIdentifier(DefinedProcessing type, const std::string& requestedName);
    StepIdentifier(DefinedProcessing type, const std::vector<IdPtr>& dependencies, const std::string& requestedName);

    DefinedProcessing type() const;
    std::string name() const;
    std::string typeName() const;
    const std::vector<IdPtr>& dependencies() const;

    /// "UNKOWN" for a value outside the table.
    static std::string typeName(DefinedProcessing type);
    /// Exact, case-sensitive look-up; an unknown text is logged and refused with zv::LogicError.
    static DefinedProcessing fromTypeName(const std::string& name);

    /// True when this identifier is a dependency of other, directly or through its dependencies.
    bool isDependencyOf(const StepIdentifier& other) const;

signals:
    void dependencyAdded(zv::processing::StepIdentifier::IdPtr added);
    void dependencyRemoved(zv::processing::StepIdentifier::IdPtr removed);
    void dependencyReplaced(zv::processing::StepIdentifier::IdPtr removed, zv::processing::StepIdentifier::IdPtr added);

protected:
    /// The dependency list, for the chain that owns this identifier.
    std::vector<IdPtr> m_dependencies;

private:
    std::string make_name(const std::string& requestedName) const;

    static const std::map<std::string, DefinedProcessing> definedProcessingsByName_;

    DefinedProcessing m_type;
    std::string m_name;
};

} // namespace zv::processing
