/*
 * Describes one vol file of an acquisition as a group of location, grid-scan index, file name and
 * frame count. Values given by a caller and values read from a stored group both pass through
 * makeChildren, so the file name check and the number ranges apply to either source. The accessors
 * then cast the children back to the types that makeChildren gave them.
 */
#include "storage/xvol_files/index/VolMetaData.h"

#include "storage/LogAndThrow.h"

#include <definitions/acquisition/GridScan.h>
#include <foundation/PathUtils.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <limits>

namespace zv::storage {

namespace {

using PathProperty = SimpleProperty<boost::filesystem::path>;
using IntProperty = NumericProperty<int>;

const std::string VOL_METADATA_KEY = "volMetadata";
const std::string GRIDSCAN_INDEX_KEY = "gridscan_index";
const std::string FILENAME_KEY = "filename";
const std::string NUMBER_OF_FRAMES_KEY = "number_of_frames";

// Returns the name with forward slashes, or throws InvalidArgument when it is empty, has a root or
// contains a ".." element.
boost::filesystem::path confinedGenericPath(const boost::filesystem::path& filename)
{
    std::string text = filename.string();
    // Must come before the path is split: where a backslash is an ordinary character, "a\..\b.vol"
    // would be one element and its ".." would go unnoticed.
    std::replace(text.begin(), text.end(), '\\', '/');
    const boost::filesystem::path generic(text);
    bool inside = !text.empty() && !generic.has_root_path();
    // Whole elements are compared, so "a..b.vol" passes, while "a/../b.vol" is refused even though
    // it would resolve to a place inside the folder.
    for (const auto& element : generic) {
        if (element == "..")
            inside = false;
    }
    if (!inside)
        logAndThrow<InvalidArgument>(ZV_HERE, "Invalid vol file name \"" + text
                                                  + "\": it must stay inside the folder of the xvol file");
    return generic;
}

// The index range starts at -1, the value for a frame outside a grid scan, and the frame count
// starts at 0.
GroupProperty::Children makeChildren(const Location& location, int gridscanIndex,
                                     const boost::filesystem::path& filename, int numberOfFrames)
{
    const int maxGridscan = static_cast<int>(acquisition::GridScan::MAX_GRIDSCAN_POSITION_COUNT);
    return {
        std::make_shared<Location>(location),
        std::make_shared<IntProperty>(gridscanIndex, GRIDSCAN_INDEX_KEY, "", -1, maxGridscan),
        std::make_shared<PathProperty>(confinedGenericPath(filename), FILENAME_KEY, ""),
        std::make_shared<IntProperty>(numberOfFrames, NUMBER_OF_FRAMES_KEY, "", 0, std::numeric_limits<int>::max())};
}

boost::filesystem::path storedFilename(const GroupProperty& group)
{
    // Read back from JSON the name is a plain string; a record built in memory holds a path.
    if (group.hasChild(FILENAME_KEY)) {
        // The pointer form of the cast yields null for another property type, which leads on to
        // the string read below.
        if (const auto* path = dynamic_cast<const PathProperty*>(group.at(FILENAME_KEY).get()))
            return path->value();
    }
    // A missing name also arrives here, so this read is the one that reports it.
    return pathFromString(childAs<SimpleProperty<std::string>>(group, FILENAME_KEY).value());
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The read order decides which key a damaged record names first.
    const int numberOfFrames = childAs<IntProperty>(group, NUMBER_OF_FRAMES_KEY).value();
    const boost::filesystem::path filename = storedFilename(group);
    const int gridscanIndex = childAs<IntProperty>(group, GRIDSCAN_INDEX_KEY).value();
    const Location location = readChild<Location>(group, Location::prop_key());
    // Stored values are checked again on loading: a record whose name contains ".." throws here
    // just as it would on creation.
    return makeChildren(location, gridscanIndex, filename, numberOfFrames);
}

} // namespace

VolMetaData::VolMetaData(const Location& location, int gridscanIndex, const boost::filesystem::path& filename,
                         int numberOfFrames)
    : GroupProperty(makeChildren(location, gridscanIndex, filename, numberOfFrames), VOL_METADATA_KEY, "")
{
}

VolMetaData::VolMetaData(const GroupProperty& group) : GroupProperty(childrenFromGroup(group), VOL_METADATA_KEY, "") {}

VolMetaData::VolMetaData(const VolMetaData& other) = default;

VolMetaData& VolMetaData::operator=(const VolMetaData& other) = default;

VolMetaData::~VolMetaData() = default;

const std::string& VolMetaData::prop_key()
{
    return VOL_METADATA_KEY;
}

// This accessor and those below cast by reference, so a child of another type raises std::bad_cast
// instead of giving a null result.
Location& VolMetaData::location()
{
    return dynamic_cast<Location&>(*at(Location::prop_key()));
}

const Location& VolMetaData::location() const
{
    return dynamic_cast<const Location&>(*at(Location::prop_key()));
}

NumericProperty<int>& VolMetaData::gridscanIndex()
{
    return dynamic_cast<IntProperty&>(*at(GRIDSCAN_INDEX_KEY));
}

const NumericProperty<int>& VolMetaData::gridscanIndex() const
{
    return dynamic_cast<const IntProperty&>(*at(GRIDSCAN_INDEX_KEY));
}

SimpleProperty<boost::filesystem::path>& VolMetaData::filename()
{
    return dynamic_cast<PathProperty&>(*at(FILENAME_KEY));
}

const SimpleProperty<boost::filesystem::path>& VolMetaData::filename() const
{
    return dynamic_cast<const PathProperty&>(*at(FILENAME_KEY));
}

NumericProperty<int>& VolMetaData::numberOfFrames()
{
    return dynamic_cast<IntProperty&>(*at(NUMBER_OF_FRAMES_KEY));
}

const NumericProperty<int>& VolMetaData::numberOfFrames() const
{
    return dynamic_cast<const IntProperty&>(*at(NUMBER_OF_FRAMES_KEY));
}

std::shared_ptr<Property> VolMetaData::clone() const
{
    // Copies the children as they are, without another pass through makeChildren.
    return std::make_shared<VolMetaData>(*this);
}

} // namespace zv::storage
