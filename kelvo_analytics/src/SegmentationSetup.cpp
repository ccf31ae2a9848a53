#include "kelvo_analytics/SegmentationSetup.h"

#include "RecordChildren.h"

#include <properties/ChildAccess.h>

#include <typeinfo>

namespace zv::kelvo_analytics {

namespace {

const std::string SETUP_KEY = "segmentation_setup";
const std::string CYCLE_FIRST_KEY = "cycle_first";
const std::string CYCLE_LAST_KEY = "cycle_last";
const std::string CYCLE_STRIDE_KEY = "cycle_stride";
const std::string MEASUREMENT_NUMBER_KEY = "measurement_number";
const std::string MOUNTING_MEDIUM_RI_KEY = "mounting_medium_ri";
const std::string PROTOCOL_NAME_KEY = "protocol_name";
const std::string PROTOCOL_UUID_KEY = "protocol_uuid";
const std::string PROTOCOL_VERSION_KEY = "protocol_version";
const std::string SAVE_PATH_KEY = "save_path";
const std::string SEGMENTATION_NAME_KEY = "segmentation_name";
const std::string PARAM_NAME_KEY = "segmentation_param_name";
const std::string CELL_TYPE_KEY = "selected_cell_type";
const std::string WELLPLATE_UUID_KEY = "wellplate_uuid";

using IntChild = NumericProperty<int>;
using RIChild = NumericProperty<RIType>;
using StringChild = SimpleProperty<std::string>;
using PathChild = SimpleProperty<boost::filesystem::path>;

struct SetupValues
{
    int cycleFirst;
    int cycleLast;
    int cycleStride;
    LocationList locations;
    int measurementNumber;
    RIType mountingMediumRI;
    std::string protocolName;
    std::string protocolUuid;
    std::string protocolVersion;
    boost::filesystem::path savePath;
    std::string segmentationName;
    std::string segmentationParamName;
    std::string selectedCellType;
    AnalysisGroupList analysisGroups;
    std::string wellplateUuid;
};

GroupProperty::Children setupChildren(const SetupValues& v)
{
    return {records::numberChild<int>(v.cycleFirst, CYCLE_FIRST_KEY),
            records::numberChild<int>(v.cycleLast, CYCLE_LAST_KEY),
            records::numberChild<int>(v.cycleStride, CYCLE_STRIDE_KEY),
            records::listChild(v.locations, LocationList::prop_key()),
            records::numberChild<int>(v.measurementNumber, MEASUREMENT_NUMBER_KEY),
            records::numberChild<RIType>(v.mountingMediumRI, MOUNTING_MEDIUM_RI_KEY),
            records::textChild(v.protocolName, PROTOCOL_NAME_KEY),
            records::textChild(v.protocolUuid, PROTOCOL_UUID_KEY),
            records::textChild(v.protocolVersion, PROTOCOL_VERSION_KEY),
            records::unlabelled<PathChild>(v.savePath, SAVE_PATH_KEY, std::string()),
            records::textChild(v.segmentationName, SEGMENTATION_NAME_KEY),
            records::textChild(v.segmentationParamName, PARAM_NAME_KEY),
            records::textChild(v.selectedCellType, CELL_TYPE_KEY),
            records::listChild(v.analysisGroups, AnalysisGroupList::prop_key()),
            records::textChild(v.wellplateUuid, WELLPLATE_UUID_KEY)};
}

/// A path child, or the text child that the property JSON form makes of one.
boost::filesystem::path readPath(const GroupProperty& group, const std::string& key)
{
    const Property& child = childAs<Property>(group, key);
    if (const auto* path = dynamic_cast<const PathChild*>(&child))
        return path->value();
    return boost::filesystem::path(childAs<StringChild>(group, key).value());
}

/// The children read one after the other (braced initialisation runs in order), so that the
/// first offending child is the one reported.
GroupProperty::Children setupChildrenFromGroup(const GroupProperty& group)
{
    return setupChildren(SetupValues{
        childAs<IntChild>(group, CYCLE_FIRST_KEY).value(), childAs<IntChild>(group, CYCLE_LAST_KEY).value(),
        childAs<IntChild>(group, CYCLE_STRIDE_KEY).value(),
        records::optionalList<LocationList>(group, LocationList::prop_key()),
        childAs<IntChild>(group, MEASUREMENT_NUMBER_KEY).value(),
        childAs<RIChild>(group, MOUNTING_MEDIUM_RI_KEY).value(), childAs<StringChild>(group, PROTOCOL_NAME_KEY).value(),
        childAs<StringChild>(group, PROTOCOL_UUID_KEY).value(),
        childAs<StringChild>(group, PROTOCOL_VERSION_KEY).value(), readPath(group, SAVE_PATH_KEY),
        childAs<StringChild>(group, SEGMENTATION_NAME_KEY).value(), childAs<StringChild>(group, PARAM_NAME_KEY).value(),
        childAs<StringChild>(group, CELL_TYPE_KEY).value(),
        records::optionalList<AnalysisGroupList>(group, AnalysisGroupList::prop_key()),
        childAs<StringChild>(group, WELLPLATE_UUID_KEY).value()});
}

} // namespace

SegmentationSetup::SegmentationSetup(int cycleFirst, int cycleLast, int cycleStride, const LocationList& locations,
                                     int measurementNumber, RIType mountingMediumRI, const std::string& protocolName,
                                     const std::string& protocolUuid, const std::string& protocolVersion,
                                     const boost::filesystem::path& savePath, const std::string& segmentationName,
                                     const std::string& segmentationParamName, const std::string& selectedCellType,
                                     const AnalysisGroupList& analysisGroups, const std::string& wellplateUuid)
    : GroupProperty(
        setupChildren(SetupValues{cycleFirst, cycleLast, cycleStride, locations, measurementNumber, mountingMediumRI,
                                  protocolName, protocolUuid, protocolVersion, savePath, segmentationName,
                                  segmentationParamName, selectedCellType, analysisGroups, wellplateUuid}),
        SETUP_KEY, std::string())
{
    records::clearDisplayName(*this);
}

SegmentationSetup::SegmentationSetup(const GroupProperty& group)
    : GroupProperty(setupChildrenFromGroup(group), SETUP_KEY, std::string())
{
    records::clearDisplayName(*this);
}

SegmentationSetup::SegmentationSetup(const SegmentationSetup& other) = default;

// A move copies the group, as a copy does: the moved-from record stays whole.
SegmentationSetup::SegmentationSetup(SegmentationSetup&& other) : GroupProperty(other) {}

SegmentationSetup& SegmentationSetup::operator=(const SegmentationSetup& other)
{
    records::assignRecord(*this, other);
    return *this;
}

SegmentationSetup& SegmentationSetup::operator=(SegmentationSetup&& other)
{
    records::assignRecord(*this, other);
    return *this;
}

SegmentationSetup::~SegmentationSetup() = default;

#define ZV_SETUP_ACCESSOR(Type, accessor, key)                                                                         \
    Type& SegmentationSetup::accessor()                                                                                \
    {                                                                                                                  \
        return records::childOf<Type>(*this, key);                                                                     \
    }                                                                                                                  \
    const Type& SegmentationSetup::accessor() const                                                                    \
    {                                                                                                                  \
        return records::childOf<Type>(*this, key);                                                                     \
    }

ZV_SETUP_ACCESSOR(IntChild, cycleFirst, CYCLE_FIRST_KEY)
ZV_SETUP_ACCESSOR(IntChild, cycleLast, CYCLE_LAST_KEY)
ZV_SETUP_ACCESSOR(IntChild, cycleStride, CYCLE_STRIDE_KEY)
ZV_SETUP_ACCESSOR(LocationList, locations, LocationList::prop_key())
ZV_SETUP_ACCESSOR(IntChild, measurementNumber, MEASUREMENT_NUMBER_KEY)
ZV_SETUP_ACCESSOR(RIChild, mountingMediumRI, MOUNTING_MEDIUM_RI_KEY)
ZV_SETUP_ACCESSOR(StringChild, protocolName, PROTOCOL_NAME_KEY)
ZV_SETUP_ACCESSOR(StringChild, protocolUuid, PROTOCOL_UUID_KEY)
ZV_SETUP_ACCESSOR(StringChild, protocolVersion, PROTOCOL_VERSION_KEY)
ZV_SETUP_ACCESSOR(PathChild, savePath, SAVE_PATH_KEY)
ZV_SETUP_ACCESSOR(StringChild, segmentationName, SEGMENTATION_NAME_KEY)
ZV_SETUP_ACCESSOR(StringChild, segmentationParamName, PARAM_NAME_KEY)
ZV_SETUP_ACCESSOR(StringChild, selectedCellType, CELL_TYPE_KEY)
ZV_SETUP_ACCESSOR(AnalysisGroupList, analysisGroups, AnalysisGroupList::prop_key())
ZV_SETUP_ACCESSOR(StringChild, wellplateUuid, WELLPLATE_UUID_KEY)

#undef ZV_SETUP_ACCESSOR

const std::string& SegmentationSetup::prop_key()
{
    return SETUP_KEY;
}

std::shared_ptr<Property> SegmentationSetup::clone() const
{
    return std::make_shared<SegmentationSetup>(*this);
}

} // namespace zv::kelvo_analytics
