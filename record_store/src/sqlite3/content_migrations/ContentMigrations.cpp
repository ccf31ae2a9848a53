/*
 * Function-local statics build the registry on the first call, the migration before the list that
 * points to it.
 */
#include "ContentMigration.h"

#include "UpgradeMeasurementNumber.h"

namespace zv::storage {

const std::vector<ContentMigration*>& contentMigrations()
{
    static UpgradeMeasurementNumber upgradeMeasurementNumber;
    static const std::vector<ContentMigration*> registry{&upgradeMeasurementNumber};
    return registry;
}

} // namespace zv::storage
