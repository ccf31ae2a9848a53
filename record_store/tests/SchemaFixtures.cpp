#include "SchemaFixtures.h"

#include "sqlite3/statement/SchemaScripts.h"

#include <stdexcept>

namespace zv::storage::test {

std::string versionSevenScript()
{
    std::string script = statement::scripts::creation();
    const std::string column = ",\n    schema_hash TEXT DEFAULT NULL";
    const auto position = script.find(column);
    if (position == std::string::npos)
        throw std::logic_error("the creation script has no schema_hash column");
    return script.erase(position, column.size());
}

std::string olderVersionRow(int versionNumber, const std::string& softwareVersion)
{
    const std::string values =
        std::to_string(versionNumber) + ", 'upgrade', '2021-03-04 05:06:07', 'Kelvo', '" + softwareVersion + "', 3";
    if (versionNumber >= 8)
        return "INSERT INTO schema_version (version_number, operation, modified, software_name, software_version, "
               "metrics_version, schema_hash) VALUES ("
               + values + ", '9355012249587597696');";
    return "INSERT INTO schema_version (version_number, operation, modified, software_name, software_version, "
           "metrics_version) VALUES ("
           + values + ");";
}

} // namespace zv::storage::test
