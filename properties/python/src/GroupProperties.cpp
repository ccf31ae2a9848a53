// Groups of shared child properties and the composites with fixed children.

#include "BoundTypes.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace zv::python::properties {

namespace {

using Children = GroupProperty::Children;

/// Whether group would be among its own descendants with these children. Text form,
/// comparison, clone and validation walk the tree and would never end on such a group.
bool wouldContainItself(const GroupProperty& group, const Children& children)
{
    const Property* const self = &group;
    std::vector<const Property*> pending;
    for (const auto& child : children)
        pending.push_back(child.get());
    // A cycle elsewhere must not keep the walk going either.
    std::unordered_set<const Property*> seen;
    while (!pending.empty()) {
        const Property* property = pending.back();
        pending.pop_back();
        if (property == self)
            return true;
        if (!seen.insert(property).second)
            continue;
        if (const auto* inner = dynamic_cast<const GroupProperty*>(property)) {
            for (const auto& child : inner->value())
                pending.push_back(child.get());
        }
    }
    return false;
}

/// A None element reaches here as an empty pointer.
void refuseNone(const Children& children)
{
    for (const auto& child : children) {
        if (!child)
            throw py::type_error("A property group holds property objects only, not None");
    }
}

template <typename Composite, typename... Value>
void defineCompositeConstructors(SharedClass<Composite, GroupProperty>& cls)
{
    cls.def(py::init([](const Value&... values, const std::string& name, const std::string& displayName) {
           return std::make_shared<Composite>(values..., name, displayName);
       }))
        .def(py::init([](const GroupProperty& group) { return std::make_shared<Composite>(group); }))
        // Never chosen for a Python argument: a composite is a group, so the constructor above takes it.
        .def(py::init([](const Composite& other) { return std::make_shared<Composite>(other); }));
}

} // namespace

void bindGroups(PropertyClass<GroupProperty>& group, SharedClass<Dim2DProperty, GroupProperty>& dim2D,
                SharedClass<Dim3DProperty, GroupProperty>& dim3D, SharedClass<Size2DProperty, GroupProperty>& size2D,
                SharedClass<Size3DProperty, GroupProperty>& size3D)
{
    group.def(py::init([](const GroupProperty& other) { return std::make_shared<GroupProperty>(other); }))
        .def(py::init([](const Children& children, const std::string& name, const std::string& displayName) {
            refuseNone(children);
            return std::make_shared<GroupProperty>(children, name, displayName);
        }));
    defineReadingConstructors<GroupProperty>(group);
    group
        .def_property(
            "value", [](const GroupProperty& self) { return self.value(); },
            [](GroupProperty& self, const Children& children) {
                refuseNone(children);
                if (wouldContainItself(self, children))
                    throw std::runtime_error("A property group cannot contain itself");
                self.setValue(children);
            })
        .def(
            "__eq__",
            [](const GroupProperty& self, const GroupProperty& other) {
                return static_cast<const Property&>(self) == static_cast<const Property&>(other);
            },
            py::is_operator())
        .def("__len__", [](const GroupProperty& self) { return self.value().size(); })
        // No negative indices: the index error also ends Python's iteration over the children.
        .def("__getitem__",
             [](const GroupProperty& self, int index) {
                 if (index < 0 || static_cast<std::size_t>(index) >= self.value().size())
                     throw py::index_error();
                 return self.value()[static_cast<std::size_t>(index)];
             })
        // Consulted only for names that are no member: every other name is a child's.
        .def("__getattr__", [](GroupProperty& self, const std::string& name) { return self.at(name); });

    // The children span the full int range, also when read from a group.
    dim2D
        .def(py::init([](int x, int y, const std::string& name, const std::string& displayName) {
            return std::make_shared<Dim2DProperty>(x, y, name, displayName, IntProperty::MINIMUM_POSSIBLE_VALUE,
                                                   IntProperty::MAXIMUM_POSSIBLE_VALUE);
        }))
        .def(py::init([](const GroupProperty& other) {
            return std::make_shared<Dim2DProperty>(other, IntProperty::MINIMUM_POSSIBLE_VALUE,
                                                   IntProperty::MAXIMUM_POSSIBLE_VALUE);
        }))
        .def(py::init([](const Dim2DProperty& other) { return std::make_shared<Dim2DProperty>(other); }));
    defineCompositeConstructors<Dim3DProperty, int, int, int>(dim3D);
    defineCompositeConstructors<Size2DProperty, Distance, Distance>(size2D);
    defineCompositeConstructors<Size3DProperty, Distance, Distance, Distance>(size3D);
}

} // namespace zv::python::properties
