/*
 * Keeps colormaps as rows of texts and rebuilds Colormap objects from them. Colours and legends
 * pass through joinColormapTexts on the way in and splitColormapText on the way out. find binds
 * its values in the same form as insert, which is what lets an equal colormap match its stored
 * row. insert does not look for an existing row, so a caller that wants to share one calls find
 * first.
 */
#include "sqlite3/statement/SegmentationColormaps.h"

#include "record_store/detail/RaiseError.h"

#include <exception>

namespace zv::storage::statement {

namespace {

// Part of the stored format: with another separator, rows already written would no longer split
// into their colours.
constexpr char SEPARATOR = ';';

const std::string INSERT = "INSERT INTO colormap (colors, legends, type) VALUES (?1, ?2, ?3);";
const std::string OF_POPULATION =
    "SELECT colors, legends, type FROM colormap INNER JOIN population ON population.colormap_id = colormap.id WHERE "
    "population.id = ?1 and population.result_id = ?2;";
// IS compares NULL with NULL as equal, so a colormap without legends or type is found again.
const std::string FIND = "SELECT id FROM colormap WHERE colors = ?1 AND legends IS ?2 AND type IS ?3;";

/// NULL for no legends; their joined texts otherwise.
void bindLegends(Sqlite3Statement& statement, int index, const std::vector<std::string>& legends)
{
    // NULL stands for an empty list, and FIND relies on insert and find both binding it this way.
    if (legends.empty())
        statement.bindNull(index);
    else
        statement.bind(index, joinColormapTexts(legends));
}

/// NULL for the type None; its text otherwise.
void bindType(Sqlite3Statement& statement, int index, const Colormap& colormap)
{
    if (colormap.type() == Colormap::None)
        statement.bindNull(index);
    else
        statement.bind(index, colormap.typeAsString());
}

} // namespace

// The separator goes before each text but the first: "a", "b" gives "a;b", and a single text comes
// back unchanged.
std::string joinColormapTexts(const std::vector<std::string>& texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            joined += SEPARATOR;
        joined += texts[i];
    }
    return joined;
}

// Undoes joinColormapTexts for texts without the separator. "a;;b" is cut at 1 and 2 into "a", ""
// and "b"; "a;" gives "a" and "".
std::vector<std::string> splitColormapText(const std::string& text)
{
    std::vector<std::string> pieces;
    // Without this check the loop would return one empty piece for an empty text.
    if (text.empty())
        return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(SEPARATOR, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        // After a trailing separator, start equals the text's length. find then reports npos and
        // substr returns the empty last piece, which is still a valid call.
        start = end + 1;
    }
}

SegmentationColormaps::SegmentationColormaps(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent), m_ofPopulation(db, OF_POPULATION, StatementKind::Persistent),
      m_find(db, FIND, StatementKind::Persistent)
{
}

SegmentationColormaps::~SegmentationColormaps() = default;

std::int64_t SegmentationColormaps::insert(const Colormap& colormap)
{
    const std::vector<std::string> colors = colormap.colors();
    const std::vector<std::string> legends = colormap.legends();
    // The checks come before the first bind, so a refused colormap never reaches the statement.
    if (colors.empty())
        detail::raiseRuntimeError(ZV_HERE, "Cannot insert an empty colormap");
    // Legends are optional, but when present there must be one for each colour: two legends for
    // three colours raise "#Legends: 2 != #Colors: 3".
    if (!legends.empty() && legends.size() != colors.size())
        detail::raiseRuntimeError(ZV_HERE, "#Legends: " + std::to_string(legends.size())
                                               + " != #Colors: " + std::to_string(colors.size()));
    // A text with the separator would come back as two, and the colormap could not be read again.
    for (const auto* texts : {&colors, &legends})
        for (const std::string& text : *texts)
            if (text.find(SEPARATOR) != std::string::npos)
                detail::raiseRuntimeError(ZV_HERE, "Colormap text contains ';': " + text);

    m_insert.reset();
    m_insert.bind(1, joinColormapTexts(colors));
    bindLegends(m_insert, 2, legends);
    bindType(m_insert, 3, colormap);
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new colormap.");
    // SQLite keeps the last row id per connection, so it is read before another insert can replace
    // it.
    return m_insert.lastInsertRowId();
}

std::int64_t SegmentationColormaps::find(const Colormap& colormap)
{
    const std::string colors = joinColormapTexts(colormap.colors());
    const std::vector<std::string> legends = colormap.legends();
    try {
        m_find.reset();
        m_find.bind(1, colors);
        bindLegends(m_find, 2, legends);
        bindType(m_find, 3, colormap);
        return m_find.stepUnique([](Sqlite3Statement& row) { return row.columnInt64(0); });
    } catch (const std::exception&) {
        // Ends the failed run before the error leaves. No return follows, because the function
        // relies on raiseRuntimeError throwing.
        m_find.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to retrieve colormap: " + colors + ".", spdlog::level::debug);
    }
}

// A population without a colormap_id joins to nothing and ends in the handler. So does an
// exception from the Colormap constructor, so the message covers a missing row as well as a stored
// one that cannot be built.
Colormap SegmentationColormaps::forPopulation(PopulationId populationId, ResultId resultId)
{
    try {
        m_ofPopulation.reset();
        m_ofPopulation.bind(1, populationId);
        m_ofPopulation.bind(2, resultId);
        return m_ofPopulation.stepUnique([](Sqlite3Statement& row) {
            const std::vector<std::string> colors = splitColormapText(row.columnText(0));
            const std::vector<std::string> legends =
                row.isNull(1) ? std::vector<std::string>() : splitColormapText(row.columnText(1));
            // insert writes NULL for the type None, and the constructor gets an empty text for it.
            const std::string type = row.isNull(2) ? std::string() : row.columnText(2);
            return Colormap(colors, legends, type);
        });
    } catch (const std::exception&) {
        m_ofPopulation.reset();
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to retrieve colormap from population id: "
                                      + std::to_string(populationId.value())
                                      + " with result id: " + std::to_string(resultId.value()) + ".",
                                  spdlog::level::debug);
    }
}

} // namespace zv::storage::statement
