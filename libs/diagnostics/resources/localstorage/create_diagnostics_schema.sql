-- Tables of a diagnostics recording. Runs each time a recording opens its file.

CREATE TABLE IF NOT EXISTS schema_version (
    software_version TEXT NOT NULL,
    created          TEXT NOT NULL
);

-- The id is the row key: value and stop updates find their row by it.
CREATE TABLE IF NOT EXISTS context (
    id     INTEGER PRIMARY KEY,
    name   TEXT    NOT NULL,
    start  INTEGER NOT NULL,
    stop   INTEGER,
    parent INTEGER NOT NULL,
    thread INTEGER NOT NULL,
    value  INTEGER
);

CREATE TABLE IF NOT EXISTS event (
    context_id INTEGER NOT NULL,
    time       INTEGER NOT NULL,
    thread     INTEGER NOT NULL,
    file       TEXT    NOT NULL,
    line       INTEGER NOT NULL,
    variable   TEXT    NOT NULL,
    message    TEXT    NOT NULL
);
