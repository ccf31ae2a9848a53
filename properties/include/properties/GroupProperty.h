#pragma once

#include "properties/Property.h"

#include <memory>
#include <string>
#include <vector>

namespace zv {

/// A named, ordered list of child properties of any kind: the tree structure of every record.
/// Children are shared pointers: the constructor and setValue keep the given pointers, while
/// copies (construction, assignment, clone) clone every child.
class GroupProperty : public Property
{
public:
    using Children = std::vector<std::shared_ptr<Property>>;

    GroupProperty(const Children& children, const std::string& name, const std::string& displayName);
    GroupProperty(const GroupProperty& other);
    /// Takes the other group's names and clones of its children, never its child objects.
    GroupProperty& operator=(const GroupProperty& other);
    explicit GroupProperty(const SerializationReader& reader);
    ~GroupProperty() override;

    /// The first child with that name; std::out_of_range "<name> not found" when there is none.
    std::shared_ptr<Property> at(const std::string& name);
    std::shared_ptr<const Property> at(const std::string& name) const;
    bool hasChild(const std::string& name) const;
    size_t indexOf(const std::string& name) const;

    const Children& value() const { return m_children; }
    /// Keeps the given pointers as they are: nothing is validated or cloned.
    virtual void setValue(const Children& children);

    bool operator!=(const Property& other) const override;
    std::shared_ptr<Property> clone() const override;
    /// Validates every child and throws one ValidationError holding all failures of the tree.
    void validate() const override;
    /// name=[child,child,...]
    std::string str() const override;

protected:
    /// Appends without copying the children already there (amortized constant time, where
    /// setValue with one more child costs the whole list); a failed append changes nothing.
    void appendChild(std::shared_ptr<Property> child);

private:
    void writeValues(SerializationWriter& writer) const override;
    Children::const_iterator find(const std::string& name) const;

    Children m_children;
};

} // namespace zv
