#include <kelvo_analytics/ClusteringInfo.h>

#include <propstore/KeyValueStoreFactory.h>
#include <propstore/PropertyToJson.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zv::kelvo_analytics {
namespace {

const std::string PARAMETER = R"({"name":"segmentation_group_parameter","displayname":"","type":"group","value":[)"
                              R"({"name":"name","displayname":"","type":"string","value":"threshold"},)"
                              R"({"name":"display_name","displayname":"","type":"string","value":"Threshold"},)"
                              R"({"name":"values","displayname":"Values","type":"group","value":[)"
                              R"({"name":"value","displayname":"","type":"string","value":"0.1"},)"
                              R"({"name":"value","displayname":"","type":"string","value":"0.2"}]},)"
                              R"({"name":"estimated","displayname":"Estimated","type":"group","value":[)"
                              R"({"name":"value","displayname":"","type":"int","value":1}]}]})";

std::string list(const std::string& name, const std::vector<std::string>& values)
{
    std::string text = R"({"name":")" + name + R"(","displayname":"","type":"group","value":[)";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::string(R"({"name":"value","displayname":"","type":"string","value":")")
                + values[i] + "\"}";
    return text + "]}";
}

std::string cluster(const std::vector<std::string>& children)
{
    std::string text = R"({"name":"clustering_info","displayname":"","type":"group","value":[)";
    for (std::size_t i = 0; i < children.size(); ++i)
        text += (i ? "," : "") + children[i];
    return text + "]}";
}

std::string bare(const std::vector<std::string>& clusters)
{
    std::string text =
        R"({"name":"clustering_info_list","displayname":"Clustering Info List","type":"group","value":[)";
    for (std::size_t i = 0; i < clusters.size(); ++i)
        text += (i ? "," : "") + clusters[i];
    return text + "]}";
}

std::string wrapped(const std::string& content)
{
    return R"({"meta":{"version":"1.7.1.0"},"data":)" + content + "}";
}

ClusteringInfo expectedCluster()
{
    return ClusteringInfo(InitialParameter("threshold", "Threshold", {"0.1", "0.2"}, {1}), {"a.tif", "b.tif"},
                          {"a.tif"}, {"c.tif"});
}

class ClusteringInfoFileTest : public ::testing::Test
{
protected:
    boost::filesystem::path write(const std::string& content, const std::string& name = "clusters.json")
    {
        return boost::filesystem::path(m_folder.writeFile(name, content).string());
    }

    test::TemporaryDir m_folder;
};

TEST_F(ClusteringInfoFileTest, WrappedAndBareRootsReadTheSameInAnyChildOrder)
{
    const std::string inOrder = cluster({PARAMETER, list("images", {"a.tif", "b.tif"}),
                                         list("representatives", {"a.tif"}), list("outliers", {"c.tif"})});
    const std::string shuffled = cluster({list("outliers", {"c.tif"}), list("images", {"a.tif", "b.tif"}),
                                          list("representatives", {"a.tif"}), PARAMETER});
    for (const std::string& content :
         {bare({inOrder}), wrapped(bare({inOrder})), bare({shuffled}), wrapped(bare({shuffled}))}) {
        SCOPED_TRACE(content);
        const ClusteringInfoList read = loadClusteringInfoList(write(content));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0], expectedCluster());
        EXPECT_EQ(read[0].parameter().estimated()[0].value(), 1);
    }
    EXPECT_EQ(loadClusteringInfoList(write(bare({}))).size(), 0u);
}

TEST_F(ClusteringInfoFileTest, AClusterWithoutParameterReadsTheDefaultAndWritesThreeChildren)
{
    const ClusteringInfoList read = loadClusteringInfoList(
        write(bare({cluster({list("images", {"a.tif"}), list("representatives", {}), list("outliers", {})})})));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].parameter(), InitialParameter());
    auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber::currentVersion);
    ASSERT_TRUE(read[0].serialise(*store));
    EXPECT_EQ(store->listSize(), 3u);
    std::string first;
    ASSERT_TRUE(store->listItem(0)->getString("name", first));
    EXPECT_EQ(first, "images");
}

TEST_F(ClusteringInfoFileTest, IncompleteClustersFailAfterLoggingEachMissingKey)
{
    struct Case
    {
        std::string content;
        std::vector<std::string> missing;
    };
    const std::string shortParameter =
        R"({"name":"segmentation_group_parameter","displayname":"","type":"group","value":[)"
        R"({"name":"name","type":"string","value":"t"},{"name":"display_name","type":"string","value":"T"},)"
        R"({"name":"values","type":"group","value":[]}]})";
    const Case cases[] = {
        {bare({cluster({shortParameter, list("images", {}), list("representatives", {}), list("outliers", {})})}), {}},
        {bare({cluster({PARAMETER, list("representatives", {}), list("outliers", {})})}), {"images"}},
        {bare({cluster({list("outliers", {})})}), {"images", "representatives"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::LogCapture log;
        try {
            loadClusteringInfoList(write(c.content));
            ADD_FAILURE() << "no failure";
        } catch (const zv::RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Invalid file format: Cannot deserialize cluster info");
        }
        EXPECT_EQ(log.matching("Missing key: ").size(), c.missing.size());
        for (const auto& key : c.missing)
            EXPECT_TRUE(log.contains("Missing key: " + key, spdlog::level::err)) << key;
        EXPECT_TRUE(log.contains("Invalid file format: Cannot deserialize cluster info", spdlog::level::err));
    }
}

TEST_F(ClusteringInfoFileTest, UnreadableFilesFailWithTheirCause)
{
    test::LogCapture log;
    const auto missing = boost::filesystem::path(m_folder.path().string()) / "a&b \"c\".json";
    try {
        loadClusteringInfoList(missing);
        ADD_FAILURE() << "no failure";
    } catch (const zv::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found: \"" + m_folder.path().string() + "/a&&b &\"c&\".json\"");
    }
    try {
        loadClusteringInfoList(write("{not json"));
        ADD_FAILURE() << "no failure";
    } catch (const zv::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid file format: ", 0), 0u) << e.what();
    }
}

TEST_F(ClusteringInfoFileTest, WrittenListReadsBackEqualAndPythonReadsIt)
{
    ClusteringInfoList written;
    written.resize(2);
    written[0] = expectedCluster();
    written[1] = ClusteringInfo(InitialParameter(), {"d.tif"}, {}, {});
    const auto path = boost::filesystem::path(m_folder.path().string()) / "clusters.json";
    ASSERT_TRUE(propertyToJson(written, path, false));
    const ClusteringInfoList read = loadClusteringInfoList(path);
    EXPECT_EQ(read, written);
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "d=d.get('data',d)\n"
        "assert d['name']=='clustering_info_list' and d['displayname']=='Clustering Info List'\n"
        "a,b=d['value']\n"
        "assert [c['name'] for c in "
        "a['value']]==['segmentation_group_parameter','images','representatives','outliers']\n"
        "assert [c['name'] for c in b['value']]==['images','representatives','outliers']\n"
        "p=a['value'][0]['value']\n"
        "assert [c['name'] for c in p]==['name','display_name','values','estimated']\n"
        "assert [v['value'] for v in p[2]['value']]==['0.1','0.2'] and p[3]['value'][0]['type']=='int'\n"
        "assert a['value'][0]['displayname']=='' and p[0]['displayname']==''\n";
    const auto outcome = test::runProgram({ZV_PYTHON, "-c", script, path.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
}

TEST(ValueAtOrEmptyTest, EmptyListGivesEmptyTextElseTheElement)
{
    const InitialParameter empty;
    EXPECT_EQ(valueAtOrEmpty(empty.values(), 0), "");
    EXPECT_EQ(valueAtOrEmpty(empty.values(), 7), "");
    const InitialParameter parameter("t", "T", {"x", "y"}, {});
    EXPECT_EQ(valueAtOrEmpty(parameter.values(), 1), "y");
    EXPECT_THROW(valueAtOrEmpty(parameter.values(), 2), std::out_of_range);
}

} // namespace
} // namespace zv::kelvo_analytics
