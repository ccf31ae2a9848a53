#pragma once

// The segmentation parameter that a clustering step proposes for one cluster, with its
// candidate values.

#include <propstore/NumericProperty.h>
#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>
#include <propstore/detail/ListPropertyOf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {

/// "segmentation_group_parameter": children "name", "display_name", "values" (texts) and
/// "estimated" (64-bit integers), in this order, read and written in the general group form.
class InitialParameter : public property::GroupPropertyInterface<InitialParameter>
{
public:
    using StringList = property::ListPropertyOf<property::StringProperty>;
    using IntList = property::ListPropertyOf<property::Int64Property>;

    /// Empty texts and lists.
    InitialParameter();
    InitialParameter(const std::string& name, const std::string& displayName, const std::vector<std::string>& values,
                     const std::vector<std::int32_t>& estimated);
    InitialParameter(const InitialParameter& other);
    InitialParameter& operator=(const InitialParameter& other);
    ~InitialParameter() override;

    // The children; the record's own name and label are Property::name() and Property::displayName().
    property::StringProperty& name();
    const property::StringProperty& name() const;
    property::StringProperty& displayName();
    const property::StringProperty& displayName() const;
    StringList& values();
    const StringList& values() const;
    IntList& estimated();
    const IntList& estimated() const;
};

/// The text at index of a non-empty list, "" for an empty one whatever the index; an index past
/// the end of a non-empty list throws std::out_of_range.
std::string valueAtOrEmpty(const InitialParameter::StringList& list, std::size_t index);

} // namespace zv::kelvo_analytics
