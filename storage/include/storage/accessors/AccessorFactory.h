#pragma once

// The one place that decides which accessor serves a path.

#include "storage/accessors/Accessor.h"
#include "storage/accessors/OpenMode.h"

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::storage {

class EventNotifier;

/// Constructs (never opens) the accessor for path: a zip accessor for ".vol" archives, a folder
/// accessor for folders with an index (and for new paths without extension or ending in
/// ".workdir"), a legacy volume-buffer accessor for files starting with the legacy signature (mode
/// then lowered to READ_ONLY). Everything else, pipes and devices included (never read), fails with
/// zv::framedata::CorruptFile; nothing is created and mode is unchanged on failure.
std::unique_ptr<Accessor> accessorFactory(const boost::filesystem::path& path, EventNotifier* notifier,
                                          open_mode& mode);

} // namespace zv::storage
