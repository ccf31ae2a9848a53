#pragma once

// Files written before 1.9.0.1581 may hold acquisition settings whose measurement number was
// never set (negative): it becomes one more than the largest cycle in the file.

#include "ContentMigration.h"

namespace zv::storage {

class UpgradeMeasurementNumber : public ContentMigration
{
public:
    ~UpgradeMeasurementNumber() override;
    /// "Upgrade measurement number".
    std::string name() const override;
    /// True at once for a file written by 1.9.0.1581 or later (no transaction is opened).
    /// Exceptions of the metadata read and write propagate; false when closing the read
    /// transaction or committing the write fails.
    bool apply(const VersionNumber& fileVersion, SegmentationStorage& storage) override;
};

} // namespace zv::storage
