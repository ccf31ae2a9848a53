#pragma once

// The results stored in the open segmentation file, as the engine lists them: one record per
// result, and the list of them. First-generation property records, written and read back in the
// property JSON form.

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <boost/date_time/local_time/local_date_time.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage::detail {

/// "segmentation_result": "result_id", "name", "timestamp", "protocol_name", "protocol_version",
/// "segmentation_param_name", "segmentation_param_value". Every record made, from values or from
/// a group of any name, is named "segmentation_result" with an empty display name.
class SegmentationResult : public GroupProperty
{
public:
    using DateTime = boost::local_time::local_date_time;

    /// The result id is kept as a 32-bit int.
    SegmentationResult(long long resultId, const std::string& name, const DateTime& timestamp,
                       const std::string& protocolName, const std::string& protocolVersion,
                       const std::string& segmentationParamName, const std::string& segmentationParamValue);
    /// Every child required; ValidationError at the first missing or mistyped one.
    explicit SegmentationResult(const GroupProperty& group);
    SegmentationResult(const SegmentationResult& other);
    SegmentationResult(SegmentationResult&& other);
    /// The other's display name and copies of its children; the name stays.
    SegmentationResult& operator=(const SegmentationResult& other);
    SegmentationResult& operator=(SegmentationResult&& other);
    ~SegmentationResult() override;

    NumericProperty<int>& resultID();
    const NumericProperty<int>& resultID() const;
    SimpleProperty<std::string>& name();
    const SimpleProperty<std::string>& name() const;
    NumericProperty<DateTime>& timestamp();
    const NumericProperty<DateTime>& timestamp() const;
    SimpleProperty<std::string>& protocolName();
    const SimpleProperty<std::string>& protocolName() const;
    SimpleProperty<std::string>& protocolVersion();
    const SimpleProperty<std::string>& protocolVersion() const;
    SimpleProperty<std::string>& segmentationParamName();
    const SimpleProperty<std::string>& segmentationParamName() const;
    SimpleProperty<std::string>& segmentationParamValue();
    const SimpleProperty<std::string>& segmentationParamValue() const;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

/// "segmentation_results": the elements are clones of what is given.
class SegmentationResultList : public ListProperty<SegmentationResult>
{
public:
    SegmentationResultList();
    explicit SegmentationResultList(const std::vector<SegmentationResult>& results);
    explicit SegmentationResultList(const SegmentationResult& result);
    explicit SegmentationResultList(SegmentationResult&& result);
    /// Every child must be a group that reads as a SegmentationResult; the list takes the
    /// group's name and display name.
    explicit SegmentationResultList(const GroupProperty& group);
    SegmentationResultList(const SegmentationResultList& other);
    SegmentationResultList(SegmentationResultList&& other);
    /// Clones of the other's elements; the names stay.
    SegmentationResultList& operator=(const SegmentationResultList& other);
    SegmentationResultList& operator=(SegmentationResultList&& other);
    ~SegmentationResultList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage::detail
