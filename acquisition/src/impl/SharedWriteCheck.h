#pragma once

// Whether an existing file at a path the user chose could be written as an acquisition file while
// other programs may hold it. The file is opened for writing without creating, truncating or ever
// blocking (a FIFO or a leased file answers at once), checked to be a regular file and closed at
// once: its content and times stay as they were. It counts as held by another program when a
// process other than this one has it open for writing, or holds a lock on it (flock, open-file
// description or POSIX record lock), as the process table shows them.
//
// Threads: any; reads the process table, locks nothing.

#include <boost/filesystem/path.hpp>

namespace zv::acquisition::detail {

/// False for anything that does not open for writing as a regular file, or that another process
/// holds as above.
bool openableForSharedWriting(const boost::filesystem::path& path);

} // namespace zv::acquisition::detail
