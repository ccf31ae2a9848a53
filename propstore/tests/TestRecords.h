/*
 * Defines records for tests, each as an Impl that owns the property members and a public class
 * that wraps a new Impl under a record name. The Impl constructor passes its members' addresses to
 * the group base, and typed accessors reach the children again by position. The template
 * arguments, the order of those addresses and the at() indexes therefore have to agree. Besides a
 * plain record there are one without children, one with a repeated key and one that nests a list
 * of records.
 */
#pragma once

// Small records built the way record libraries build theirs, for the group and list tests.

#include <propstore/NumericProperty.h>
#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>
#include <propstore/detail/ListPropertyOf.h>

namespace zv::property::test {

class SampleImpl : public GroupPropertyImpl<StringProperty, Int64Property, DoubleProperty>
{
public:
    // The base is constructed before the three members, so it receives addresses of objects whose
    // lifetime has not started yet.
    SampleImpl() : GroupPropertyImpl(&label, &count, &ratio) {}
    std::unique_ptr<GroupPropertyBaseImpl> clone() const override
    {
        // Default construction registers the copy's own members with its base; assign then brings
        // in the state of this object.
        auto copy = std::make_unique<SampleImpl>();
        copy->assign(*this);
        return copy;
    }

    StringProperty label{"label", "none"};
    Int64Property count{"count", 0};
    DoubleProperty ratio{"ratio", 0.0, 0.0, 1.0};
};

/// Three children: "label" (text), "count" (int) and "ratio" (double between 0 and 1).
class Sample : public GroupPropertyInterface<Sample>
{
public:
    explicit Sample(std::int64_t version = 0, const std::string& displayName = {})
        : GroupPropertyInterface(std::make_unique<SampleImpl>(), "sample", displayName)
    {
        // The group constructor called above is given no version, so it is set here once the base
        // exists.
        versionRef() = version;
    }
    // Passes an empty display name instead of the one other has.
    Sample(const std::string& name, const Sample& other) : GroupPropertyInterface(name, other, "") {}
    Sample(const Sample&) = default;
    Sample& operator=(const Sample&) = default;

    // The cast is unchecked: index 0 must stay the first address given in SampleImpl's
    // constructor. Reordering the children there without changing these accessors still compiles,
    // but gives undefined behaviour.
    StringProperty& label() { return static_cast<StringProperty&>(at(0)); }
    Int64Property& count() { return static_cast<Int64Property&>(at(1)); }
    DoubleProperty& ratio() { return static_cast<DoubleProperty&>(at(2)); }
    const StringProperty& label() const { return static_cast<const StringProperty&>(at(0)); }
    const Int64Property& count() const { return static_cast<const Int64Property&>(at(1)); }
    const DoubleProperty& ratio() const { return static_cast<const DoubleProperty&>(at(2)); }
};

class EmptyImpl : public GroupPropertyImpl<>
{
public:
    std::unique_ptr<GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<EmptyImpl>();
        copy->assign(*this);
        return copy;
    }
};

class Empty : public GroupPropertyInterface<Empty>
{
public:
    Empty() : GroupPropertyInterface(std::make_unique<EmptyImpl>(), "empty", "") {}
    Empty(const Empty&) = default;
};

// Both children use the key "twin" with different types, text and bool, so the key alone does not
// tell them apart.
class DuplicateImpl : public GroupPropertyImpl<StringProperty, BoolProperty>
{
public:
    DuplicateImpl() : GroupPropertyImpl(&first, &second) {}
    std::unique_ptr<GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<DuplicateImpl>();
        copy->assign(*this);
        return copy;
    }

    StringProperty first{"twin", ""};
    BoolProperty second{"twin", false};
};

class Duplicate : public GroupPropertyInterface<Duplicate>
{
public:
    Duplicate() : GroupPropertyInterface(std::make_unique<DuplicateImpl>(), "duplicate", "") {}
};

using SampleList = ListPropertyOf<Sample>;

class CatalogueImpl : public GroupPropertyImpl<StringProperty, SampleList>
{
public:
    CatalogueImpl() : GroupPropertyImpl(&title, &samples) {}
    std::unique_ptr<GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<CatalogueImpl>();
        copy->assign(*this);
        return copy;
    }

    StringProperty title{"title", ""};
    // The list is handed a default Sample: version 0, label "none", count 0 and ratio 0.0.
    SampleList samples{"samples", "", Sample()};
};

/// A versioned record holding a list of records.
class Catalogue : public GroupPropertyInterface<Catalogue>
{
public:
    // Version 2 differs from the 0 of a default Sample, so record and nested records can be told
    // apart by version.
    Catalogue() : GroupPropertyInterface(std::make_unique<CatalogueImpl>(), "catalogue", "") { versionRef() = 2; }
    Catalogue(const Catalogue&) = default;

    StringProperty& title() { return static_cast<StringProperty&>(at(0)); }
    SampleList& samples() { return static_cast<SampleList&>(at(1)); }
    const SampleList& samples() const { return static_cast<const SampleList&>(at(1)); }
};

} // namespace zv::property::test
