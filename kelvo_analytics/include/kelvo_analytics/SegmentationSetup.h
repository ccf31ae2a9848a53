#pragma once

// How a segmentation was set up: the protocol, the cycles, the locations and the user groups it
// ran on. A first-generation property record, written and read back in the property JSON form.

#include <kelvo_analytics/AnalysisGroup.h>

#include <definitions/stage/LocationList.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace zv::kelvo_analytics {

/// "segmentation_setup", fifteen children in the order of the constructor's arguments. Every
/// record made, from values or from a group of any name, is named "segmentation_setup" with an
/// empty display name.
class SegmentationSetup : public GroupProperty
{
public:
    SegmentationSetup(int cycleFirst, int cycleLast, int cycleStride, const LocationList& locations,
                      int measurementNumber, RIType mountingMediumRI, const std::string& protocolName,
                      const std::string& protocolUuid, const std::string& protocolVersion,
                      const boost::filesystem::path& savePath, const std::string& segmentationName,
                      const std::string& segmentationParamName, const std::string& selectedCellType,
                      const AnalysisGroupList& analysisGroups, const std::string& wellplateUuid);
    /// "locations" and "analysis_groups" optional (empty lists when absent), every other child
    /// required; ValidationError at the first missing or mistyped child. "save_path" may be a
    /// path or a text child: the property JSON form reads every path back as text.
    explicit SegmentationSetup(const GroupProperty& group);
    SegmentationSetup(const SegmentationSetup& other);
    SegmentationSetup(SegmentationSetup&& other);
    /// The other's display name and copies of its children; the name stays.
    SegmentationSetup& operator=(const SegmentationSetup& other);
    SegmentationSetup& operator=(SegmentationSetup&& other);
    ~SegmentationSetup() override;

    NumericProperty<int>& cycleFirst();
    const NumericProperty<int>& cycleFirst() const;
    NumericProperty<int>& cycleLast();
    const NumericProperty<int>& cycleLast() const;
    NumericProperty<int>& cycleStride();
    const NumericProperty<int>& cycleStride() const;
    LocationList& locations();
    const LocationList& locations() const;
    NumericProperty<int>& measurementNumber();
    const NumericProperty<int>& measurementNumber() const;
    NumericProperty<RIType>& mountingMediumRI();
    const NumericProperty<RIType>& mountingMediumRI() const;
    SimpleProperty<std::string>& protocolName();
    const SimpleProperty<std::string>& protocolName() const;
    SimpleProperty<std::string>& protocolUuid();
    const SimpleProperty<std::string>& protocolUuid() const;
    SimpleProperty<std::string>& protocolVersion();
    const SimpleProperty<std::string>& protocolVersion() const;
    SimpleProperty<boost::filesystem::path>& savePath();
    const SimpleProperty<boost::filesystem::path>& savePath() const;
    SimpleProperty<std::string>& segmentationName();
    const SimpleProperty<std::string>& segmentationName() const;
    SimpleProperty<std::string>& segmentationParamName();
    const SimpleProperty<std::string>& segmentationParamName() const;
    SimpleProperty<std::string>& selectedCellType();
    const SimpleProperty<std::string>& selectedCellType() const;
    AnalysisGroupList& analysisGroups();
    const AnalysisGroupList& analysisGroups() const;
    SimpleProperty<std::string>& wellplateUuid();
    const SimpleProperty<std::string>& wellplateUuid() const;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::kelvo_analytics
