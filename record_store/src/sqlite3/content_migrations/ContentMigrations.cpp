#include "ContentMigration.h"

namespace zv::storage {

const std::vector<ContentMigration*>& contentMigrations()
{
    static const std::vector<ContentMigration*> registry;
    return registry;
}

} // namespace zv::storage
