#pragma once

// The editable description of one processing graph: named steps, their dependencies and one
// parameter value per step. The chain owns its step identifiers, keeps the graph acyclic and
// type-compatible, cascades removals and announces every change synchronously.

#include <processing/backend/StepIdentifier.h>

#include <QObject>

#include <boost/any.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zv::processing {

class Chain : public QObject
{
    Q_OBJECT

public:
    using IdPtr = StepIdentifier::IdPtr;

    /// The two ways data enters any chain; never members of a chain's step set.
    static const StepIdentifier sourceRiVol;
    static const StepIdentifier sourceFluo;

    explicit Chain(const std::string& name, QObject* parent = nullptr);
    ~Chain() override;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    IdPtr addProcessing(StepIdentifier::DefinedProcessing type, const std::vector<IdPtr>& dependencies,
                        const std::string& requestedName);
    void addDependencyToProcessing(IdPtr step, IdPtr dependency);
    void removeDependencyFromProcessing(IdPtr step, IdPtr dependency);
    /// Puts added in place of the first occurrence of removed, keeping its position.
    void replaceDependencyInProcessing(IdPtr step, IdPtr removed, IdPtr added);
    /// Removes the step and, before it, everything that depends on it. Unknown steps are ignored.
    void removeProcessing(IdPtr step);
    void clear();

    void setStepParameter(IdPtr step, const boost::any& value);
    void unsetStepParameter(IdPtr step);
    boost::any stepParameter(IdPtr step) const;

    IdPtr stepByName(const std::string& name) const;
    bool hasStepOfName(const std::string& name) const;
    std::set<IdPtr> steps() const;
    std::set<IdPtr> stepsOfType(StepIdentifier::DefinedProcessing type) const;
    static bool isSource(IdPtr step);

    /// The graph in the dot language; labels are escaped.
    std::string makeDotGraph() const;

signals:
    void stepAdded(zv::processing::StepIdentifier::IdPtr step);
    /// The identifier is deleted as soon as the signal returns.
    void stepRemoved(zv::processing::StepIdentifier::IdPtr step);
    void stepParameterChanged(zv::processing::StepIdentifier::IdPtr step, boost::any param);

private:
    class Identifier;

    [[noreturn]] void refuse(std::string_view source, int line, const std::string& message) const;
    Identifier* own(IdPtr step) const;
    bool contains(IdPtr step) const;
    void removeEdge(IdPtr dependency, IdPtr dependent);

    std::string m_name;
    std::recursive_mutex m_mutex;
    std::set<IdPtr> m_steps;
    std::multimap<IdPtr, IdPtr> m_dependents;
    std::map<IdPtr, boost::any> m_parameters;
    std::map<std::string, IdPtr> m_names;
};

} // namespace zv::processing
