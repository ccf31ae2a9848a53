#pragma once

// A repair of stored content that older software wrote differently, applied by the storage after
// it has migrated a file's schema, in the order of the registry.

#include <foundation/VersionNumber.h>

#include <string>
#include <vector>

namespace zv::storage {

class SegmentationStorage;

class ContentMigration
{
public:
    virtual ~ContentMigration() = default;

    /// Names the migration in the storage's log.
    virtual std::string name() const = 0;
    /// fileVersion is the software version recorded in the file before its schema was migrated (the
    /// running software's for a new file). True when the file is in order afterwards.
    virtual bool apply(const VersionNumber& fileVersion, SegmentationStorage& storage) = 0;
};

/// The content migrations in the order they are applied; process-wide, never changed.
const std::vector<ContentMigration*>& contentMigrations();

} // namespace zv::storage
