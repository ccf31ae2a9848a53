#pragma once

// The statement group of the colormaps: storing one, finding the row of an equal one (so that a
// colormap is stored once and shared), and reading the colormap of a population. Colours and
// legends are stored as their texts joined with ";".
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

// Relative to this header, so that the fuzzing harness reaches them through "src/...".
#include "Sqlite3Statement.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

/// The texts joined with ";", nothing before the first or after the last.
std::string joinColormapTexts(const std::vector<std::string>& texts);
/// Cut at every ";", empty pieces kept; an empty text gives no piece.
std::vector<std::string> splitColormapText(const std::string& text);

class SegmentationColormaps
{
public:
    /// Prepares the statements; a failure to prepare propagates.
    explicit SegmentationColormaps(sqlite3* db);
    SegmentationColormaps(const SegmentationColormaps&) = delete;
    SegmentationColormaps& operator=(const SegmentationColormaps&) = delete;
    ~SegmentationColormaps();

    /// The new row's id. zv::RuntimeError "Cannot insert an empty colormap", "#Legends: <n> !=
    /// #Colors: <m>", "Colormap text contains ';': <text>" (it could not be split back) or "Failed
    /// to insert new colormap."; nothing is written then.
    std::int64_t insert(const Colormap& colormap);

    /// The id of the one stored row equal to the colormap (absent legends and type None match
    /// NULL). zv::RuntimeError "Failed to retrieve colormap: <colours>." (debug level) when there
    /// is none or more than one.
    std::int64_t find(const Colormap& colormap);

    /// zv::RuntimeError "Failed to retrieve colormap from population id: <n> with result id: <id>."
    /// (debug level) for a population without colormap.
    Colormap forPopulation(PopulationId populationId, ResultId resultId);

private:
    Sqlite3Statement m_insert;
    Sqlite3Statement m_ofPopulation;
    Sqlite3Statement m_find;
};

} // namespace zv::storage::statement
