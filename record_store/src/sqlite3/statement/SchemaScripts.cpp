/*
 * Builds the SQL text of the schema: a script that creates the current tables at once, seven
 * version steps for older files and one extra column. The build functions join the table constants
 * into scripts, and the public functions hand out references to the finished texts; running them
 * is the caller's part. The steps have to run in order, because later ones alter what earlier ones
 * made: V4 drops a column that V3 created. V3, V6 and V7 open their own transaction, so they need
 * a connection with none open.
 */
#include "sqlite3/statement/SchemaScripts.h"

namespace zv::storage::statement::scripts {

namespace {

// Each table text is written once and shared by the creation script and the upgrade steps that
// create the same table, so that both roads leave the same text in sqlite_schema.

const char* const SCHEMA_VERSION = R"(CREATE TABLE schema_version (
    version_number INTEGER,
    operation TEXT NOT NULL,
    modified DATETIME NOT NULL,
    software_name TEXT NOT NULL,
    software_version TEXT NOT NULL,
    metrics_version INTEGER,
    schema_hash TEXT DEFAULT NULL
);
)";

// The CHECK pins id to 0, so the table holds one row at most. pauses_info stands last because
// upgradeToV2 appends it there.
const char* const ACQUISITION_METADATA = R"(CREATE TABLE acquisition_metadata (
    id INTEGER PRIMARY KEY CHECK (id = 0),
    acquisition_settings TEXT NOT NULL,
    calib_qualities TEXT NOT NULL,
    gridscan_overlap REAL NOT NULL,
    acquisition_date DATETIME NOT NULL,
    pauses_info TEXT DEFAULT NULL
);
)";

// Uniqueness covers the well and the index within it, not the offsets: a second position with well
// (2, 3) and index 1 is refused even at another offset.
const char* const LOCATION = R"(CREATE TABLE location (
    id INTEGER PRIMARY KEY,
    well_address_x INTEGER NOT NULL,
    well_address_y INTEGER NOT NULL,
    offset_x REAL NOT NULL,
    offset_y REAL NOT NULL,
    index_in_well INTEGER NOT NULL,
    UNIQUE(well_address_x, well_address_y, index_in_well)
);
)";

// One row per location and cycle, shared by the mip and fluo rows that point to it; deleting it
// removes both by cascade.
const char* const MEASURE_POINT = R"(CREATE TABLE measure_point (
    id INTEGER PRIMARY KEY,
    loc_id INTEGER NOT NULL,
    cycle INTEGER NOT NULL,
    UNIQUE(loc_id, cycle),
    FOREIGN KEY (loc_id) REFERENCES location(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// upgradeToV3 appends protocol_version_minor behind the existing columns, while a new file has it
// next to protocol_version. Column positions therefore differ between new and upgraded files, and
// queries have to name their columns. Deleting a result also deletes the results whose parent_id
// points to it, and theirs in turn.
const char* const SEGMENTATION_RESULT = R"(CREATE TABLE segmentation_result (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    protocol UUID NOT NULL,
    protocol_name TEXT NOT NULL,
    protocol_version INTEGER NOT NULL,
    protocol_version_minor INTEGER DEFAULT NULL,
    segmentation_param_name TEXT,
    segmentation_param_value TEXT,
    segmentation_group_param_name TEXT,
    cycle_first INTEGER NOT NULL,
    cycle_last INTEGER NOT NULL,
    cycle_stride INTEGER NOT NULL,
    date DATETIME NOT NULL,
    software_name TEXT NOT NULL,
    software_version TEXT NOT NULL,
    build_number INTEGER NOT NULL DEFAULT 0,
    parent_id INTEGER DEFAULT NULL,
    segmentation_specific_params TEXT DEFAULT NULL,
    protocol_type TEXT NOT NULL DEFAULT "MIP",
    FOREIGN KEY (parent_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const USER_GROUP = R"(CREATE TABLE user_group (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    result_id INTEGER NOT NULL,
    UNIQUE(name, result_id),
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const USER_GROUP_LOCATION = R"(CREATE TABLE user_group_location (
    group_id INTEGER NOT NULL,
    loc_id INTEGER NOT NULL,
    PRIMARY KEY (group_id, loc_id),
    FOREIGN KEY (group_id) REFERENCES user_group(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (loc_id) REFERENCES location(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// UNIQUE(measure_point_id) allows one mip per location and cycle. The data, preview and metadata
// columns of older files live in the blob_mip tables, keyed by this id.
const char* const MIP = R"(CREATE TABLE mip (
    id INTEGER PRIMARY KEY,
    measure_point_id INTEGER NOT NULL,
    elapsed INTEGER NOT NULL,
    std_dev REAL NOT NULL,
    UNIQUE(measure_point_id),
    FOREIGN KEY (measure_point_id) REFERENCES measure_point(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// Twin of MIP under a working name, renamed to mip at the end of the rebuild in upgradeToV7. A
// column changed in one has to change in the other, or new and upgraded files differ.
const char* const NEW_MIP = R"(CREATE TABLE new_mip (
    id INTEGER PRIMARY KEY,
    measure_point_id INTEGER NOT NULL,
    elapsed INTEGER NOT NULL,
    std_dev REAL NOT NULL,
    UNIQUE(measure_point_id),
    FOREIGN KEY (measure_point_id) REFERENCES measure_point(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// TEXT is only an affinity in SQLite: a value bound as a blob is stored unchanged, so the column
// can hold binary data too.
const char* const BLOB_MIP = R"(CREATE TABLE blob_mip (
    mip_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const BLOB_MIP_PREVIEW = R"(CREATE TABLE blob_mip_preview (
    mip_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const BLOB_MIP_METADATA = R"(CREATE TABLE blob_mip_metadata (
    mip_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// At most one mask per result, mip and population. The last key names population(id, result_id)
// although that table's primary key is (result_id, id); SQLite accepts a parent key with the same
// columns in another order.
const char* const MASK = R"(CREATE TABLE mask (
    id INTEGER PRIMARY KEY,
    result_id INTEGER NOT NULL,
    mip_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    segmentation_group_param_value TEXT,
    UNIQUE(result_id, mip_id, population_id),
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (population_id, result_id) REFERENCES population(id, result_id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const BLOB_MASK = R"(CREATE TABLE blob_mask (
    mask_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    FOREIGN KEY (mask_id) REFERENCES mask(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// The key to mask has no ON DELETE action, so with foreign keys enforced a mask that still has
// objects cannot be deleted on its own. Deleting the population removes its objects by cascade.
const char* const MASK_OBJECT = R"(CREATE TABLE mask_object (
    result_id INTEGER NOT NULL,
    mask_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    object_index INTEGER NOT NULL,
    PRIMARY KEY (result_id, mask_id, population_id, object_index),
    FOREIGN KEY (mask_id) REFERENCES mask(id),
    FOREIGN KEY (result_id, population_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// Ids are unique only within a result, so population 0 can exist once for each result and other
// tables refer to the pair of result and id. Deleting a colormap deletes the populations that use
// it, and through them their masks, metric values and events; set colormap_id to NULL first to
// keep them.
const char* const POPULATION = R"(CREATE TABLE population (
    id INTEGER NOT NULL,
    name TEXT NOT NULL,
    result_id INTEGER NOT NULL,
    colormap_id INTEGER,
    compute_count BOOLEAN NOT NULL DEFAULT 1,
    PRIMARY KEY(result_id, id),
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (colormap_id) REFERENCES colormap(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// A NULL in either filtering column exempts the row from that foreign key, so a row without a
// filtering population is accepted. upgradeToV7 fills the table by position, so the column order
// matters there.
const char* const METRICS_EXPORT_SETTINGS = R"(CREATE TABLE metrics_export_settings (
    result_id INTEGER NOT NULL,
    pop_id INTEGER NOT NULL,
    filtering_result_id INTEGER,
    filtering_pop_id INTEGER,
    metric_export_name TEXT NOT NULL,
    compute_count BOOLEAN NOT NULL DEFAULT 1,
    export_single_metrics BOOLEAN NOT NULL DEFAULT 1,
    export_fov_metrics BOOLEAN NOT NULL DEFAULT 1,
    FOREIGN KEY (result_id, pop_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (filtering_result_id, filtering_pop_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const IMAGES_EXPORT_SETTINGS = R"(CREATE TABLE images_export_settings (
    result_id INTEGER NOT NULL,
    pop_id INTEGER NOT NULL,
    filtering_result_id INTEGER,
    filtering_pop_id INTEGER,
    export_mips BOOLEAN NOT NULL DEFAULT 1,
    export_masks BOOLEAN NOT NULL DEFAULT 1,
    export_overlays BOOLEAN NOT NULL DEFAULT 1,
    FOREIGN KEY (result_id, pop_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (filtering_result_id, filtering_pop_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// legends and type come last, in the order in which upgradeToV5 appends them.
const char* const COLORMAP = R"(CREATE TABLE colormap (
    id INTEGER PRIMARY KEY,
    colors TEXT NOT NULL,
    legends TEXT,
    type TEXT
);
)";

// The rows are the record rows of definitions' channel table, and the names their display names
// (a test holds each insert against it); files in the field carry this text as it is.
const char* const FLUO_CHANNEL = R"(CREATE TABLE fluo_channel (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);
INSERT INTO fluo_channel (id, name) VALUES (1, "FITC");
INSERT INTO fluo_channel (id, name) VALUES (2, "TRITC");
INSERT INTO fluo_channel (id, name) VALUES (3, "Cy5");
INSERT INTO fluo_channel (id, name) VALUES (4, "DAPI");
)";

// No comma between the two FOREIGN KEY clauses: files in the field carry this text, and SQLite
// accepts table constraints without separators.
const char* const FLUO = R"(CREATE TABLE fluo (
    id INTEGER PRIMARY KEY,
    measure_point_id INTEGER NOT NULL,
    elapsed INTEGER NOT NULL,
    std_dev REAL NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    channel_id INTEGER NOT NULL,
    UNIQUE (measure_point_id, channel_id),
    FOREIGN KEY (measure_point_id) REFERENCES measure_point(id) ON DELETE CASCADE ON UPDATE CASCADE
    FOREIGN KEY (channel_id) REFERENCES fluo_channel(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// fluo_id is the primary key here, so a fluo row has at most one blob.
const char* const BLOB_FLUO = R"(CREATE TABLE blob_fluo (
    fluo_id INTEGER PRIMARY KEY,
    data TEXT NOT NULL,
    FOREIGN KEY (fluo_id) REFERENCES fluo(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const BLOB_FLUO_METADATA = R"(CREATE TABLE blob_fluo_metadata (
    fluo_id INTEGER PRIMARY KEY,
    data TEXT NOT NULL,
    FOREIGN KEY (fluo_id) REFERENCES fluo(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

const char* const BIO_POPULATION_CHANNELS = R"(CREATE TABLE bio_population_channels (
    result_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    channel_id INTEGER NOT NULL,
    response INTEGER NOT NULL,
    PRIMARY KEY (result_id, population_id, channel_id),
    FOREIGN KEY (result_id, population_id) REFERENCES population(result_id, id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (channel_id) REFERENCES fluo_channel(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// group_name, description and metric_type stand in the order in which V3, V4 and V7 append them,
// which gives new and upgraded files the same column order.
const char* const METRIC = R"(CREATE TABLE metric (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    ascii_unit TEXT NOT NULL,
    mean_name TEXT,
    sum_name TEXT,
    group_name TEXT NOT NULL DEFAULT "Standard metrics",
    description TEXT NOT NULL DEFAULT "",
    metric_type TEXT NOT NULL DEFAULT "",
    UNIQUE(name, unit)
);
)";

// Opening part of the metric value tables. It ends with a comma because metricValue() adds the
// value column next. The inserts of V3 and V6 rely on this column order.
const char* const METRIC_VALUE_COLUMNS = R"(
    result_id INTEGER NOT NULL,
    mip_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    object_index INTEGER NOT NULL,
    metric_id INTEGER NOT NULL,
)";

// Closing part, with the final bracket and semicolon. It starts after the comma that metricValue()
// writes behind the value column.
const char* const METRIC_VALUE_CONSTRAINTS = R"(
    PRIMARY KEY (result_id, mip_id, population_id, metric_id, object_index),
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (population_id, result_id) REFERENCES population(id, result_id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (metric_id) REFERENCES metric(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// object_count stands where metric_value has object_index, and the key names no object: one row
// sums up a metric for a whole population of a mip. The statistics are nullable, so a row can
// leave out those it has no value for.
const char* const METRIC_PER_WELL_VALUE = R"(CREATE TABLE metric_per_well_value (
    result_id INTEGER NOT NULL,
    mip_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    object_count INTEGER NOT NULL,
    metric_id INTEGER NOT NULL,
    sum REAL,
    mean REAL,
    std_dev REAL,
    var_coeff REAL,
    quantile_2_5 REAL,
    quantile_25 REAL,
    quantile_75 REAL,
    quantile_97_5 REAL,
    PRIMARY KEY (result_id, mip_id, population_id, metric_id),
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (population_id, result_id) REFERENCES population(id, result_id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (metric_id) REFERENCES metric(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// Events belong to a location rather than to a single mip; occurrence in the key lets a population
// have several at the same location.
const char* const EVENT = R"(CREATE TABLE event (
    result_id INTEGER NOT NULL,
    loc_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    occurrence INTEGER NOT NULL,
    text TEXT NOT NULL,
    elapsed INTEGER,
    color TEXT,
    PRIMARY KEY (result_id, loc_id, population_id, occurrence),
    FOREIGN KEY (population_id, result_id) REFERENCES population(id, result_id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (loc_id) REFERENCES location(id) ON DELETE CASCADE ON UPDATE CASCADE
);
)";

// Builds a metric value table under the given name, so that the upgrades can fill a new table
// beside the old one. metricValue("metric_value", "value REAL") gives CREATE TABLE metric_value (
// with the five id columns, then value REAL, and the keys. Both arguments enter the SQL as they
// are.
std::string metricValue(const std::string& name, const char* valueColumn)
{
    return "CREATE TABLE " + name + " (" + METRIC_VALUE_COLUMNS + "    " + valueColumn + "," + METRIC_VALUE_CONSTRAINTS;
}

std::string buildCreation()
{
    std::string text = "PRAGMA foreign_keys = ON;\n";
    // MASK may precede POPULATION because SQLite does not look up the parent table when a table is
    // created, only when rows change.
    for (const char* table : {SCHEMA_VERSION,
                              ACQUISITION_METADATA,
                              LOCATION,
                              MEASURE_POINT,
                              SEGMENTATION_RESULT,
                              USER_GROUP,
                              USER_GROUP_LOCATION,
                              MIP,
                              BLOB_MIP,
                              BLOB_MIP_PREVIEW,
                              BLOB_MIP_METADATA,
                              MASK,
                              BLOB_MASK,
                              MASK_OBJECT,
                              POPULATION,
                              METRICS_EXPORT_SETTINGS,
                              IMAGES_EXPORT_SETTINGS,
                              COLORMAP,
                              FLUO_CHANNEL,
                              FLUO,
                              BLOB_FLUO,
                              BLOB_FLUO_METADATA,
                              BIO_POPULATION_CHANNELS,
                              METRIC})
        text += table;
    text += metricValue("metric_value", "value REAL");
    text += METRIC_PER_WELL_VALUE;
    text += EVENT;
    return text;
}

std::string buildUpgradeToV3()
{
    // Not the shared COLORMAP, which already has legends and type: upgradeToV5 would then fail on
    // duplicate columns.
    std::string text = R"(CREATE TABLE colormap (
    id INTEGER PRIMARY KEY,
    colors TEXT NOT NULL
);
)";
    // The shared text fits here only because no later step alters event. A step that did would
    // need this version's text kept separately.
    text += EVENT;
    // SELECT *,0 needs the old mask to have exactly the seven columns listed before population_id,
    // in that order. Mask 5 of result 2 keeps its id and gets population 0, which matches the row
    // (0, "Cell") inserted for result 2 further up.
    text += R"(CREATE TABLE population (
    id INTEGER NOT NULL,
    name TEXT NOT NULL,
    metric_export_name TEXT NOT NULL,
    result_id INTEGER NOT NULL,
    colormap_id INTEGER,
    individual_cells BOOLEAN NOT NULL,
    PRIMARY KEY(result_id, id),
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (colormap_id) REFERENCES colormap(id) ON DELETE CASCADE ON UPDATE CASCADE
);
INSERT INTO population (id, name, metric_export_name, result_id, colormap_id, individual_cells) SELECT 0, "Cell", "Cell", id, NULL, true FROM segmentation_result;
ALTER TABLE segmentation_result ADD protocol_version_minor INTEGER DEFAULT NULL;
ALTER TABLE metric ADD group_name TEXT NOT NULL DEFAULT "Standard metrics";
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;
CREATE TABLE new_mask (
    id INTEGER PRIMARY KEY,
    result_id INTEGER NOT NULL,
    mip_id INTEGER NOT NULL,
    population_id INTEGER NOT NULL,
    data BLOB NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    segmentation_group_param_value TEXT,
    UNIQUE(result_id, mip_id, population_id),
    FOREIGN KEY (result_id) REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (mip_id) REFERENCES mip(id) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (population_id, result_id) REFERENCES population(id, result_id) ON DELETE CASCADE ON UPDATE CASCADE
);
INSERT INTO new_mask (id, result_id, mip_id, data, width, height, segmentation_group_param_value, population_id) SELECT *,0 FROM mask;
DROP TABLE mask;
ALTER TABLE new_mask RENAME TO mask;
)";
    text += metricValue("new_metric_value", "value REAL NOT NULL");
    // The old values knew only their mask, so result, mip and population come from the join. It
    // has to follow the renaming of new_mask, as the old mask had no population_id. Values whose
    // mask is gone are dropped by the inner join.
    text +=
        R"(INSERT INTO new_metric_value SELECT result_id, mip_id, population_id, object_index, metric_id, value FROM mask INNER JOIN metric_value ON metric_value.mask_id = mask.id;
DROP TABLE metric_value;
ALTER TABLE new_metric_value RENAME TO metric_value;
PRAGMA foreign_key_check;
COMMIT;
PRAGMA foreign_keys = ON;
)";
    return text;
}

// Rebuilds metric_value so that value may be NULL, with the same foreign key switching around the
// transaction as in V3.
std::string buildUpgradeToV6()
{
    std::string text = R"(ALTER TABLE segmentation_result ADD build_number INTEGER NOT NULL DEFAULT 0;
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;
)";
    text += metricValue("new_metric_value", "value REAL");
    // SELECT * works by position: it fits because V3 created the old table from the same column
    // text, with value last.
    text +=
        R"(INSERT INTO new_metric_value (result_id, mip_id, population_id, object_index, metric_id, value) SELECT * FROM metric_value;
DROP TABLE metric_value;
ALTER TABLE new_metric_value RENAME TO metric_value;
PRAGMA foreign_key_check;
COMMIT;
PRAGMA foreign_keys = ON;
)";
    return text;
}

// Moves export settings out of population, and image data out of mip and mask, into tables of
// their own, then puts measure_point between location and mip. Each copy precedes the DROP of its
// source column, as the values would otherwise be lost.
std::string buildUpgradeToV7()
{
    // A column added with REFERENCES while foreign keys are enforced must default to NULL, and a
    // NOT NULL column needs a default for the rows already there.
    std::string text =
        R"(ALTER TABLE segmentation_result ADD parent_id INTEGER DEFAULT NULL REFERENCES segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE;
ALTER TABLE segmentation_result ADD segmentation_specific_params TEXT DEFAULT NULL;
ALTER TABLE segmentation_result ADD protocol_type TEXT NOT NULL DEFAULT "MIP";
ALTER TABLE metric ADD metric_type TEXT NOT NULL DEFAULT "";
)";
    text += METRICS_EXPORT_SETTINGS;
    // Filled by position: the two NULLs are the filtering columns. compute_count is copied but
    // also stays in population, so it is not among the dropped columns.
    text +=
        R"(INSERT INTO metrics_export_settings SELECT result_id, id, NULL, NULL, metric_export_name, compute_count, export_single_metrics, export_fov_metrics FROM population;
ALTER TABLE population DROP metric_export_name;
ALTER TABLE population DROP export_single_metrics;
ALTER TABLE population DROP export_fov_metrics;
)";
    text += IMAGES_EXPORT_SETTINGS;
    text += "INSERT INTO images_export_settings SELECT result_id, id, NULL, NULL, 1, 1, 1 FROM population;\n";
    text += METRIC_PER_WELL_VALUE;
    text += BLOB_MIP;
    text += "INSERT INTO blob_mip SELECT id, data FROM mip;\nALTER TABLE mip DROP data;\n";
    text += BLOB_MIP_PREVIEW;
    text += "INSERT INTO blob_mip_preview SELECT id, preview FROM mip;\nALTER TABLE mip DROP preview;\n";
    text += BLOB_MIP_METADATA;
    text += "INSERT INTO blob_mip_metadata SELECT id, metadata FROM mip;\nALTER TABLE mip DROP metadata;\n";
    text += MEASURE_POINT;
    // The ids are left to SQLite. UNIQUE(loc_id, cycle) makes this fail if two mips share a
    // location and cycle.
    text += "INSERT INTO measure_point (loc_id, cycle) SELECT loc_id, cycle FROM mip;\n";
    // With enforcement on, dropping mip would cascade into the blob_mip tables just filled, and
    // into masks and metric values.
    text += "PRAGMA foreign_keys = OFF;\nBEGIN TRANSACTION;\n";
    text += NEW_MIP;
    // Mip ids are kept, so the rows that refer to them stay valid. A mip 7 at location 3, cycle 2,
    // whose measure point got id 4, becomes (7, 4, elapsed, std_dev).
    text +=
        R"(INSERT INTO new_mip (id, measure_point_id, elapsed, std_dev) SELECT mip.id, measure_point.id, mip.elapsed, mip.std_dev FROM mip INNER JOIN measure_point ON measure_point.cycle = mip.cycle AND measure_point.loc_id = mip.loc_id;
DROP TABLE mip;
ALTER TABLE new_mip RENAME TO mip;
PRAGMA foreign_key_check;
COMMIT;
PRAGMA foreign_keys = ON;
)";
    text += FLUO_CHANNEL;
    text += FLUO;
    text += BLOB_FLUO;
    text += BLOB_FLUO_METADATA;
    text += BLOB_MASK;
    text += "INSERT INTO blob_mask SELECT id, data FROM mask;\nALTER TABLE mask DROP data;\n";
    text += BIO_POPULATION_CHANNELS;
    text += MASK_OBJECT;
    return text;
}

} // namespace

// The text is built on the first call and lives until the program exits, so callers may keep the
// reference; concurrent first calls still build it once.
const std::string& creation()
{
    static const std::string text = buildCreation();
    return text;
}

const std::string& upgradeToV2()
{
    static const std::string text = "ALTER TABLE acquisition_metadata ADD pauses_info TEXT DEFAULT NULL;\n";
    return text;
}

const std::string& upgradeToV3()
{
    static const std::string text = buildUpgradeToV3();
    return text;
}

// The UPDATE has to run before individual_cells is dropped. A population with individual_cells 0
// ends with compute_count 0, export_single_metrics 0 and export_fov_metrics 1; with
// individual_cells 1 it keeps all three at the default 1.
const std::string& upgradeToV4()
{
    static const std::string text = R"(ALTER TABLE metric ADD description TEXT NOT NULL DEFAULT "";
ALTER TABLE population ADD compute_count BOOLEAN NOT NULL DEFAULT 1;
ALTER TABLE population ADD export_single_metrics BOOLEAN NOT NULL DEFAULT 1;
ALTER TABLE population ADD export_fov_metrics BOOLEAN NOT NULL DEFAULT 1;
UPDATE population SET compute_count = 0, export_single_metrics = 0 WHERE individual_cells = 0;
ALTER TABLE population DROP individual_cells;
)";
    return text;
}

const std::string& upgradeToV5()
{
    static const std::string text = "ALTER TABLE colormap ADD legends TEXT;\nALTER TABLE colormap ADD type TEXT;\n";
    return text;
}

const std::string& upgradeToV6()
{
    static const std::string text = buildUpgradeToV6();
    return text;
}

const std::string& upgradeToV7()
{
    static const std::string text = buildUpgradeToV7();
    return text;
}

const std::string& upgradeToV8()
{
    static const std::string text = "ALTER TABLE schema_version ADD schema_hash TEXT DEFAULT NULL;\n";
    return text;
}

// Neither creation() nor the version steps add this column, so the script fits new and upgraded
// files alike, but only once: a second run fails on the duplicate column. Rows already present
// read 0.
const std::string& addMetricsVersionMinor()
{
    static const std::string text =
        "ALTER TABLE schema_version ADD metrics_version_minor INTEGER NOT NULL DEFAULT 0;\n";
    return text;
}

} // namespace zv::storage::statement::scripts
