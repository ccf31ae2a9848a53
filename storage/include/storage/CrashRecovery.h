#pragma once

// After a process ended without saving its acquisition file, the working directory beside the
// archive still holds the newest data. These functions tell whether such leftovers exist and
// save them into the archive without opening it for viewing. The recovery functions block until
// the archive is saved and use archive objects of their own; run them on a pool thread, one
// archive at a time.

#include <boost/filesystem/path.hpp>

namespace zv::storage {

/// The extension is exactly ".vol" or ".xvol" and "<path>.workdir" exists (of any kind). Opens
/// and changes nothing; a file-system error other than absence propagates.
bool canRecoverAfterCrash(const boost::filesystem::path& path);

/// Opens the .vol for writing, saves its working data into it and closes it. Failures propagate.
void recoverVolFile(const boost::filesystem::path& path);

/// Loads the .xvol through a coordinator of its own, saves it and waits. False (logged) when the
/// file exists but cannot be opened; false without a log when nothing is at the path. A failed
/// save propagates as the save's zv::RuntimeError.
bool recoverXVolFile(const boost::filesystem::path& path);

} // namespace zv::storage
