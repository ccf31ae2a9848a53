#include <kelvo_analytics/protocols/Population.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zv::kelvo_analytics::protocols {
namespace {

QJsonObject metadata(const char* populations)
{
    return QJsonDocument::fromJson(QByteArray("{\"populations\":") + populations + "}").object();
}

std::string parseError(const char* populations, int apiVersion)
{
    try {
        parsePopulations(metadata(populations), apiVersion);
    } catch (const zv::RuntimeError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(PopulationTest, DefaultPopulationWhenNoneIsDeclared)
{
    const test::ScopedLogLevel trace("Analytics", spdlog::level::trace);
    test::LogCapture log;
    const auto populations = parsePopulations(QJsonObject(), 5);
    ASSERT_EQ(populations.size(), 1u);
    EXPECT_EQ(populations[0].id(), 0);
    EXPECT_EQ(populations[0].name(), "Cell");
    EXPECT_EQ(populations[0].exportName(), "Cell");
    EXPECT_EQ(populations[0].flags(), 7u);
    EXPECT_TRUE(populations[0].colormap().colors().empty());
    EXPECT_TRUE(log.contains("No population detected in json, using default one.", spdlog::level::trace));
    EXPECT_TRUE(parsePopulations(metadata("[]"), 5).empty());
}

TEST(PopulationTest, ReadsNamesFlagsAndBothColourMapForms)
{
    const auto modern = parsePopulations(
        metadata(R"([{"name":"Nuclei","metric_export_name":"nuc","colormap":{"type":"Bullets","values":[)"
                 R"({"color":"#ff0000","legend":"low"},{"color":"#00ff00","legend":"high"}]}},)"
                 R"({"name":"Cyto","individual_cells":false,"compute_count":"x","export_fov_metrics":true}])"),
        5);
    ASSERT_EQ(modern.size(), 2u);
    EXPECT_EQ(modern[0].id(), 1);
    EXPECT_EQ(modern[0].exportName(), "nuc");
    EXPECT_EQ(modern[0].colormap().colors(), (std::vector<std::string>{"#ff0000", "#00ff00"}));
    EXPECT_EQ(modern[0].colormap().legends(), (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(modern[0].colormap().typeAsString(), "Bullets");
    EXPECT_EQ(modern[0].flags(), 7u);
    EXPECT_EQ(modern[1].id(), 2);
    EXPECT_EQ(modern[1].exportName(), "Cyto");
    EXPECT_EQ(modern[1].flags(), 4u);
    EXPECT_FALSE(modern[1].computeCount());

    const auto legacy = parsePopulations(metadata(R"([{"name":"Cells","colormap":["#123456"]}])"), 4);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].colormap().colors(), std::vector<std::string>{"#123456"});
    EXPECT_TRUE(legacy[0].colormap().legends().empty());
    EXPECT_EQ(parsePopulations(metadata(R"([{"name":"C","colormap":{"values":[],"type":"Colorbar"}}])"), 5)[0]
                  .colormap()
                  .typeAsString(),
              "");
}

TEST(PopulationTest, ApiFiveFailuresCarryTheCauseInOneMessage)
{
    const std::string prefix = "Could not parse the populations:Cannot parse the population";
    const struct
    {
        const char* populations;
        std::string message;
    } cases[] = {
        {R"({"name":"a"})",
         "Could not parse the populations:Cannot parse the populations. Populations must be an array."},
        {R"([{"name":"a"},{}])", prefix + "2. 'Name' key is missing"},
        {R"([3])", "Could not parse the populations:Cannot parse the population 1. It must be an object."},
        {R"([{"name":"a","metric_export_name":1}])", prefix + "1. 'metric_export_name' must a string."},
        {R"([{"name":"a","compute_count":1}])", prefix + "1. compute_count flag must be a boolean."},
        {R"([{"name":"a","individual_cells":"no"}])", prefix + "1. individual_cells flag must be a boolean."},
        {R"([{"name":"a","colormap":["#ffffff"]}])", prefix + "1. Colormap entries must be an object."},
        {R"([{"name":"a","colormap":{}}])", prefix + "1. Colormap object must contains values."},
        {R"([{"name":"a","colormap":{"values":{}}}])", prefix + "1. Values must be an array."},
        {R"([{"name":"a","colormap":{"values":[1]}}])", prefix + "1. Value entries must be an object."},
        {R"([{"name":"a","colormap":{"values":[{}]}}])", prefix + "1. Value object must contains colors."},
        {R"([{"name":"a","colormap":{"values":[{"color":1}]}}])", prefix + "1. color must be a string."},
        {R"([{"name":"a","colormap":{"values":[{"color":"#f","legend":2}]}}])", prefix + "1. legend must be a string."},
        {R"([{"name":"a","colormap":{"type":3,"values":[{"color":"#f"}]}}])", prefix + "1. type must be a string."},
        {R"([{"name":"a","colormap":{"values":[{"color":"#f","legend":"x"},{"color":"#0"}]}}])",
         "Could not parse the populations:Length of colors - legends not matching: 2 != 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.populations);
        EXPECT_EQ(parseError(c.populations, 5), c.message);
    }
    EXPECT_EQ(parseError(R"([{"name":"a","colormap":"red"}])", 4),
              "no failure"); // API 4 falls back instead of failing
}

TEST(PopulationTest, ApiFourFallsBackToWhatWasReadAndTheDefault)
{
    test::LogCapture log;
    const auto populations = parsePopulations(metadata(R"([{"name":"pop1"},{"export_fov_metrics":true}])"), 4);
    ASSERT_EQ(populations.size(), 2u);
    EXPECT_EQ(populations[0].id(), 1);
    EXPECT_EQ(populations[0].name(), "pop1");
    EXPECT_EQ(populations[1].id(), 0);
    EXPECT_EQ(populations[1].name(), "Cell");
    EXPECT_TRUE(log.contains("Could not parse the populations. Adding default one.", spdlog::level::err));
    const auto legacyArray = parsePopulations(metadata(R"([{"name":"a","colormap":{"values":[]}}])"), 4);
    ASSERT_EQ(legacyArray.size(), 1u);
    EXPECT_EQ(legacyArray[0].id(), 0);
}

TEST(PopulationTest, CopiesOwnTheirRecord)
{
    Population original(3, "a", storage::Colormap({"#1"}, {}, ""), 1);
    const Population copy(original);
    original = defaultPopulation();
    EXPECT_EQ(copy.id(), 3);
    EXPECT_EQ(copy.exportName(), "a");
    EXPECT_EQ(copy.flags(), 1u);
    Population moved(std::move(original));
    EXPECT_EQ(moved.name(), "Cell");
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
