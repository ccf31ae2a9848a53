#pragma once

// The per-instrument configuration file on this workstation: "config_<serial>.xml" in the user's
// "config" folder, holding the legacy XML text of one configuration (format number 11).

#include <definitions/microscope/Configuration.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv {

/// Whether serial may name a local configuration file: 1 to 64 of [A-Za-z0-9_-]. The instrument
/// reports its serial number itself, so nothing else is let near a path.
bool isValidConfigSerial(const std::string& serial);

/// Reads and parses one file. zv::RuntimeError when it cannot be opened ("Local configuration
/// file not found (<quoted path>)") or is not of format 11 ("Format not matching expected one");
/// the XML reader's exceptions pass through.
Configuration configFromPath(const boost::filesystem::path& path);

/// Reads the local file of serial and checks that it belongs to it (exact comparison, "Serial not
/// matching expected one"). A serial that may not name a file is refused with zv::RuntimeError
/// before the disk is touched.
Configuration configFromDisk(const std::string& serial);

/// Writes the configuration's legacy XML text to path (empty: the local file of its serial). The
/// text goes to a complete new file first; only then is an existing entry at path moved to
/// "<path>.backup" (one generation) and the new file renamed into place. A failure leaves the
/// previous file and backup as they were and throws zv::RuntimeError.
void configToDisk(const Configuration& configuration, boost::filesystem::path path);

} // namespace zv
