#pragma once

#include <propstore/Property.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv {

/// The property's JSON document at the application's version (the envelope when withMeta).
std::string propertyToJson(const property::Property& property, bool withMeta);
/// Replaces the file with that document, through a temporary file in the same folder renamed
/// over it once completely written. False on any failure, in which case the file is unchanged.
[[nodiscard]] bool propertyToJson(const property::Property& property, const boost::filesystem::path& path,
                                  bool withMeta);

} // namespace zv
