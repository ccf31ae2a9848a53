/*
 * Produces SQL text for databases of earlier schema versions by cutting pieces out of the current
 * creation script. versionSevenScript() removes one column, and versionOneLikeScript() starts from
 * that result, removes more columns, picks the tables it keeps and appends hand-written older
 * tables with sample rows. The cuts match the script's text exactly, white space included, so a
 * change in its layout makes them throw std::logic_error. Nothing here opens a database; the
 * caller runs the returned text.
 */
#include "SchemaFixtures.h"

#include "sqlite3/statement/SchemaScripts.h"

#include <stdexcept>

namespace zv::storage::test {

std::string versionSevenScript()
{
    std::string script = statement::scripts::creation();
    // The text starts with the comma that ends the previous column, so erasing it leaves a valid
    // column list.
    const std::string column = ",\n    schema_hash TEXT DEFAULT NULL";
    const auto position = script.find(column);
    if (position == std::string::npos)
        throw std::logic_error("the creation script has no schema_hash column");
    return script.erase(position, column.size());
}

std::string versionOneLikeScript()
{
    std::string script = versionSevenScript();
    // Only the tables the first version had, without the columns later steps add.
    const auto cut = [&script](const std::string& text) {
        // Failing on a missing text matters: a cut that silently did nothing would leave a later
        // column in the table, and the INSERT statements below, which name no columns, would no
        // longer fit.
        const auto position = script.find(text);
        if (position == std::string::npos)
            throw std::logic_error("not in the creation script: " + text);
        script.erase(position, text.size());
    };
    cut(",\n    pauses_info TEXT DEFAULT NULL");
    cut(",\n    protocol_version_minor INTEGER DEFAULT NULL");
    // The foreign key clause has to go together with parent_id, as SQLite refuses a table whose
    // key names a column it does not have.
    cut(",\n    build_number INTEGER NOT NULL DEFAULT 0,\n    parent_id INTEGER DEFAULT NULL,\n    "
        "segmentation_specific_params TEXT DEFAULT NULL,\n    protocol_type TEXT NOT NULL DEFAULT \"MIP\",\n    "
        "FOREIGN KEY (parent_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE");
    cut(",\n    group_name TEXT NOT NULL DEFAULT \"Standard metrics\",\n    description TEXT NOT NULL DEFAULT \"\",\n"
        "    metric_type TEXT NOT NULL DEFAULT \"\"");
    const auto table = [&script](const std::string& name) {
        // The " (" after the name keeps user_group from matching user_group_location.
        const auto from = script.find("CREATE TABLE " + name + " (");
        if (from == std::string::npos)
            throw std::logic_error("no table " + name + " in the creation script");
        // The slice runs up to the next CREATE TABLE, and the search starts at from + 1 so that it
        // does not find this table again. For the last table find() gives npos, and substr() then
        // cuts the huge count down to the end of the script.
        return script.substr(from, script.find("CREATE TABLE", from + 1) - from);
    };
    std::string tables;
    for (const char* name : {"schema_version", "acquisition_metadata", "location", "segmentation_result", "user_group",
                             "user_group_location", "metric"})
        tables += table(name);
    // In this older form the MIP row itself holds its location, cycle and blobs, without a measure
    // point. Rows are inserted parents first, so the script also runs with foreign keys on:
    // location 1, then MIP 7, result 1 and metric 4, then mask 9, and last the values 1.5 and 2.5
    // for objects 0 and 1 of that mask.
    return tables + R"(CREATE TABLE mip (
    id INTEGER PRIMARY KEY,
    loc_id INTEGER NOT NULL,
    cycle INTEGER NOT NULL,
    elapsed INTEGER NOT NULL,
    std_dev FLOAT NOT NULL,
    data BLOB NOT NULL,
    preview BLOB,
    metadata BLOB,
    UNIQUE(loc_id, cycle),
    FOREIGN KEY (loc_id) REFERENCES location(id) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE mask (
    id INTEGER PRIMARY KEY,
    result_id INTEGER NOT NULL,
    mip_id INTEGER NOT NULL,
    data BLOB NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    segmentation_group_param_value TEXT,
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE metric_value (
    mask_id INTEGER NOT NULL,
    object_index INTEGER NOT NULL,
    metric_id INTEGER NOT NULL,
    value REAL NOT NULL,
    PRIMARY KEY (mask_id, metric_id, object_index),
    FOREIGN KEY (mask_id) REFERENCES mask(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (metric_id) REFERENCES metric(id) ON DELETE CASCADE ON UPDATE CASCADE
);
INSERT INTO schema_version VALUES (1, 'creation', '2019-01-02 03:04:05', 'Kelvo', '1.2.0.100', NULL);
INSERT INTO acquisition_metadata VALUES (0, '{}', '{}', 0.1, '2019-01-02 03:04:05');
INSERT INTO location VALUES (1, 0, 0, 0.5, 0.25, 0);
INSERT INTO mip VALUES (7, 1, 3, 1500, 0.5, 'samples', 'png', 'annotations');
INSERT INTO segmentation_result VALUES (1, 'r', 'u', 'p', 2, NULL, NULL, NULL, 0, 3, 1, '2019-01-02', 'Kelvo',
    '1.2.0.100');
INSERT INTO metric VALUES (4, 'Area', 'um2', 'um2', 'Mean area', NULL);
INSERT INTO mask VALUES (9, 1, 7, 'labels', 2, 3, NULL);
INSERT INTO metric_value VALUES (9, 0, 4, 1.5), (9, 1, 4, 2.5);
)";
}

std::string olderVersionRow(int versionNumber, const std::string& softwareVersion)
{
    const std::string values =
        std::to_string(versionNumber) + ", 'upgrade', '2021-03-04 05:06:07', 'Kelvo', '" + softwareVersion + "', 3";
    // The column list has to fit the table: the version 7 script has no schema_hash, so naming it
    // there would make the insert fail. For 8 and above the hash follows the metrics version 3
    // that ends the shared values.
    if (versionNumber >= 8)
        return "INSERT INTO schema_version (version_number, operation, modified, software_name, software_version, "
               "metrics_version, schema_hash) VALUES ("
               + values + ", '9355012249587597696');";
    return "INSERT INTO schema_version (version_number, operation, modified, software_name, software_version, "
           "metrics_version) VALUES ("
           + values + ");";
}

} // namespace zv::storage::test
