#pragma once

namespace zv::storage {

/// How an accessor or an archive is opened. The values are stored and exposed to scripts.
enum open_mode
{
    READ_ONLY = 0,  ///< only read; every write or removal is refused
    READ_WRITE = 1, ///< an existing archive is read and changed
    CREATE = 2,     ///< a new archive; what the path held before goes when the accessor is opened
};

} // namespace zv::storage
