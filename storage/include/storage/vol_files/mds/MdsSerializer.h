#pragma once

// The JSON form of a metadata set: an array with one object per entry, in ascending key order,
// with the members "k" (key), "t" (kind tag), "dn" (display name) and "v" (value). Reals are
// written as texts of 17 significant digits so that they read back exactly.

#include "storage/vol_files/mds/MetaDataSet.h"

#include <json/value.h>

#include <string>

namespace zv::storage::mds {

/// No state; every operation is static and may run on any thread.
class MdsSerializer
{
public:
    /// The format of written dates; reading ignores the zone and takes the clock reading as UTC.
    static const std::string DATE_FORMAT;

    static Json::Value toJson(const MetaDataSet& set);
    /// toJson as compact text.
    static std::string toString(const MetaDataSet& set);

    /// A new set from the array form; an element whose key repeats an earlier one replaces it.
    /// A malformed document is logged and fails with zv::InvalidArgument; a member of the wrong
    /// JSON kind gives zv::InvalidArgument "Bad Json value ..." naming the member. Nothing is
    /// returned on failure.
    static MetaDataSet fromJson(const Json::Value& json);
    /// zv::parseFromString (std::runtime_error "Invalid JSON"), then fromJson.
    static MetaDataSet fromString(const std::string& text);

    /// The "t" tag of the value's kind.
    static std::string typeName(const MetaDataSet::Value& value);
    /// The "v" encoding of the value.
    static Json::Value valueToJson(const MetaDataSet::Value& value);
    /// E.g. 2021-03-04T05:06:07Z, 2021-03-04T05:06:07.250000Z, 2021-03-04T07:06:07+02:00.
    static std::string dateToString(const boost::local_time::local_date_time& date);
};

} // namespace zv::storage::mds
