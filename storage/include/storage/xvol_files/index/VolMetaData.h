#pragma once

// One .vol archive of a multi-location experiment, as the experiment's index lists it.

#include <definitions/stage/Location.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace zv::storage {

/// "volMetadata"; children in order: "location", "gridscan_index" (-1 to 1024, -1 without grid
/// scan), "filename" (relative to the folder of the .xvol, "/" separators), "number_of_frames"
/// (0 or more). Copies are deep.
class VolMetaData : public GroupProperty
{
public:
    /// Every "\" of filename becomes "/". A file name that could leave the folder of the .xvol
    /// (empty, absolute, with a root or a ".." element) is refused with zv::InvalidArgument: the
    /// name is read from the index, which is outside input.
    VolMetaData(const Location& location, int gridscanIndex, const boost::filesystem::path& filename,
                int numberOfFrames);
    /// Reads "number_of_frames", "filename" (a path or a string), "gridscan_index" and "location",
    /// all required (zv::ValidationError), then builds the record as above.
    explicit VolMetaData(const GroupProperty& group);
    VolMetaData(const VolMetaData& other);
    VolMetaData& operator=(const VolMetaData& other);
    ~VolMetaData() override;

    static const std::string& prop_key();

    Location& location();
    const Location& location() const;
    NumericProperty<int>& gridscanIndex();
    const NumericProperty<int>& gridscanIndex() const;
    SimpleProperty<boost::filesystem::path>& filename();
    const SimpleProperty<boost::filesystem::path>& filename() const;
    NumericProperty<int>& numberOfFrames();
    const NumericProperty<int>& numberOfFrames() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
