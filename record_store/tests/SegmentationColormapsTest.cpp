/*
 * Checks how colormaps are turned into text columns, stored, looked up again by content and read
 * through a population. The fixture gives each test its own file with result 1 in it, and a
 * SegmentationColormaps working on that file's connection. Writes go through insert(), while the
 * stored form is read back with the sqlite3 shell, so an error made alike in writing and reading
 * still shows. Expected failures are checked by exception type and message, and for failed lookups
 * also by the debug log level.
 */
#include "ResultRows.h"
#include "sqlite3/statement/SegmentationColormaps.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ResultFile;
using zv::test::expectLoggedThrow;

// The joined form of these colours, "#ff0000;#00ff00", is spelled out in the expected rows and
// messages below, so both have to change together.
const std::vector<std::string> TWO_COLORS = {"#ff0000", "#00ff00"};

class ColormapsTest : public ::testing::Test
{
protected:
    ColormapsTest() { m_file.addResult(1); }

    // quote() is needed to tell a NULL from an empty text: the shell prints both as nothing, but
    // quote() gives NULL and ''.
    std::string rows() const { return m_file.shell("SELECT id, colors, quote(legends), quote(type) FROM colormap;"); }
    void pointPopulation(int number, std::int64_t colormapId) const
    {
        m_file.run("INSERT INTO population (id, name, result_id, colormap_id) VALUES (" + std::to_string(number)
                   + ", 'p', 1, " + std::to_string(colormapId) + ");");
    }

    ResultFile m_file;
    // Declared after m_file, so it is built on an open connection and destroyed before that
    // connection is closed.
    SegmentationColormaps m_colormaps{m_file.db()};
};

TEST(ColormapTextTest, JoinAndSplitKeepEveryPiece)
{
    EXPECT_EQ(joinColormapTexts({}), "");
    EXPECT_EQ(joinColormapTexts({"a"}), "a");
    EXPECT_EQ(joinColormapTexts({"a", "", "b"}), "a;;b");
    // The empty text is the special case: it yields no piece at all, while otherwise n separators
    // give n + 1 pieces, as ";" gives two empty ones.
    EXPECT_TRUE(splitColormapText("").empty());
    EXPECT_EQ(splitColormapText("a;;b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitColormapText("a;"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(splitColormapText(";"), (std::vector<std::string>{"", ""}));
}

TEST_F(ColormapsTest, StoredFormsUseNullForNoLegendsAndForTypeNone)
{
    const std::int64_t plain = m_colormaps.insert(Colormap(TWO_COLORS, {}, ""));
    const std::int64_t full = m_colormaps.insert(Colormap(TWO_COLORS, {"live", "dead"}, "Bullets"));
    // The empty second legend survives as the trailing separator in 'live;', which splits back
    // into two pieces.
    const std::int64_t untyped = m_colormaps.insert(Colormap(TWO_COLORS, {"live", ""}, ""));
    const std::int64_t bar = m_colormaps.insert(Colormap({"#000000"}, {}, "Colorbar"));
    EXPECT_EQ(rows(), std::to_string(plain) + "|#ff0000;#00ff00|NULL|NULL\n" + std::to_string(full)
                          + "|#ff0000;#00ff00|'live;dead'|'Bullets'\n" + std::to_string(untyped)
                          + "|#ff0000;#00ff00|'live;'|NULL\n" + std::to_string(bar) + "|#000000|NULL|'Colorbar'\n");
}

TEST_F(ColormapsTest, ColormapOfAPopulationReadsBackEqual)
{
    pointPopulation(0, m_colormaps.insert(Colormap(TWO_COLORS, {"live", ""}, "Bullets")));
    pointPopulation(1, m_colormaps.insert(Colormap(TWO_COLORS, {}, "")));

    // The type stored as NULL has to come back as Colormap::None, and NULL legends as an empty
    // list.
    const Colormap full = m_colormaps.forPopulation(PopulationId(0), ResultId(1));
    EXPECT_EQ(full.colors(), TWO_COLORS);
    EXPECT_EQ(full.legends(), (std::vector<std::string>{"live", ""}));
    EXPECT_EQ(full.type(), Colormap::Bullets);
    const Colormap plain = m_colormaps.forPopulation(PopulationId(1), ResultId(1));
    EXPECT_EQ(plain.colors(), TWO_COLORS);
    EXPECT_TRUE(plain.legends().empty());
    EXPECT_EQ(plain.type(), Colormap::None);
}

TEST_F(ColormapsTest, FindReusesAnEqualColormapInEveryForm)
{
    // The four forms cover legends and type each with and without a value. In SQL a NULL never
    // equals a NULL, so a lookup by plain comparison would miss the forms stored with one.
    const std::vector<Colormap> forms = {
        Colormap(TWO_COLORS, {}, ""),
        Colormap(TWO_COLORS, {}, "Colorbar"),
        Colormap(TWO_COLORS, {"live", "dead"}, ""),
        Colormap(TWO_COLORS, {"live", "dead"}, "Bullets"),
    };
    std::vector<std::int64_t> ids;
    for (const Colormap& colormap : forms)
        ids.push_back(m_colormaps.insert(colormap));
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_colormaps.find(forms[i]), ids[i]);
        EXPECT_EQ(m_colormaps.find(Colormap(forms[i])), ids[i]) << "a copy is equal";
    }
    // The lookups must add no rows: four were inserted and four remain.
    EXPECT_EQ(m_file.scalar("SELECT COUNT(*) FROM colormap;"), "4");
}

TEST_F(ColormapsTest, FindFailsWithoutARowAndWithTwoEqualRows)
{
    const Colormap colormap(TWO_COLORS, {"live", "dead"}, "Bullets");
    expectLoggedThrow<RuntimeError>([&] { m_colormaps.find(colormap); },
                                    "Failed to retrieve colormap: #ff0000;#00ff00.", spdlog::level::debug);
    // insert() does not look for an equal row, so calling it twice leaves two, and find() then
    // refuses to choose between them.
    m_colormaps.insert(colormap);
    m_colormaps.insert(colormap);
    expectLoggedThrow<RuntimeError>([&] { m_colormaps.find(colormap); },
                                    "Failed to retrieve colormap: #ff0000;#00ff00.", spdlog::level::debug);
    // An empty type is a value of its own and does not act as a wildcard: the stored rows differ
    // from this colormap in the type alone.
    expectLoggedThrow<RuntimeError>(
        [&] {
            m_colormaps.find(Colormap(TWO_COLORS, {"live", "dead"}, ""));
        },
        "Failed to retrieve colormap: #ff0000;#00ff00.", spdlog::level::debug);
}

TEST_F(ColormapsTest, RefusedColormapsWriteNothing)
{
    struct Case
    {
        const char* name;
        Colormap colormap;
        std::string message;
    };
    // A separator inside a piece would change the number of pieces on reading: "live;ish" and
    // "dead" would join to "live;ish;dead" and come back as three legends for two colours.
    const std::vector<Case> cases = {
        {"no colour", Colormap(), "Cannot insert an empty colormap"},
        {"separator in a legend", Colormap(TWO_COLORS, {"live;ish", "dead"}, "Bullets"),
         "Colormap text contains ';': live;ish"},
        {"separator in a colour", Colormap({"#ff0000;#0000ff"}, {}, ""), "Colormap text contains ';': #ff0000;#0000ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectLoggedThrow<RuntimeError>([&] { m_colormaps.insert(c.colormap); }, c.message);
    }
    EXPECT_EQ(rows(), "");
}

TEST_F(ColormapsTest, PopulationWithoutColormapFailsAtDebugLevel)
{
    // The population itself exists, so the failure comes from its missing colormap and not from an
    // unknown population id.
    m_file.run("INSERT INTO population (id, name, result_id) VALUES (3, 'p', 1);");
    expectLoggedThrow<RuntimeError>([&] { m_colormaps.forPopulation(PopulationId(3), ResultId(1)); },
                                    "Failed to retrieve colormap from population id: 3 with result id: 1.",
                                    spdlog::level::debug);
}

} // namespace
} // namespace zv::storage::statement
