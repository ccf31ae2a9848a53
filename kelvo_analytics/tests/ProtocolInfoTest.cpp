// What the engine reads from a selected protocol's metadata.

#include <kelvo_analytics/protocols/ProtocolInfo.h>

#include <definitions/sarnik/zv_paths.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::protocols::ProtocolInfo;

QJsonObject metadata(int api, const std::string& extra)
{
    const std::string text = R"({"protocol_name":"Cells","protocol_uuid":"6f1c2a4e","build_number":1,)"
                             R"("build_date":"2021-03-04T05:06:07","protocol_version_major":1,)"
                             R"("protocol_version_minor":0,"python_version":"3.8.10","api_version":)"
                             + std::to_string(api) + extra + "}";
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::unique_ptr<ProtocolInfo> info(int api, const std::string& extra)
{
    const QJsonObject object = metadata(api, extra);
    return std::make_unique<ProtocolInfo>(ka::protocols::loadMetadataJson(object), object,
                                          std::vector<ka::protocols::Requirement>{});
}

TEST(ProtocolInfoTest, ThePythonVersionCountsFromAnalysisApiFive)
{
    zv::test::TemporaryDir publicDir;
    const auto publicPath = std::make_shared<boost::filesystem::path>(publicDir.path().string());
    zv::tests::pushTestingPublicDirPath(publicPath);
    zv::test::LogCapture log;
    const auto v4 = info(4, "");
    EXPECT_EQ(v4->pythonDistrib().str(), "3.7.4");
    EXPECT_EQ(v4->pythonDistrib().exe(), zv::getPythonPath() / "bin" / "python3");
    EXPECT_FALSE(log.contains("Found specific python version"));

    const auto v5 = info(5, "");
    EXPECT_EQ(v5->pythonDistrib().str(), "3.8.10");
    EXPECT_EQ(v5->pythonDistrib().exe(),
              boost::filesystem::path(publicDir.path().string()) / "python" / "3.8.10" / "bin" / "python3");
    EXPECT_TRUE(log.contains("Found specific python version 3.8.10", spdlog::level::info));
}

TEST(ProtocolInfoTest, StrideAndPreviewSettingsAndTheirDefaults)
{
    struct Case
    {
        std::string extra;
        int stride;
        bool skipPreview;
    };
    const std::vector<Case> cases{
        {"", -1, true},
        {R"(,"segmentation_group_parameter":{"name":"t"})", -1, false},
        {R"(,"segmentation_group_parameter":null)", -1, false},
        {R"(,"setup_parameters":{})", -1, true},
        {R"(,"setup_parameters":{"other":3})", -1, true},
        {R"(,"setup_parameters":{"fixed_stride":2})", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto protocol = info(4, c.extra);
        EXPECT_EQ(protocol->fixedStride(), c.stride);
        EXPECT_EQ(protocol->skipPreview(), c.skipPreview);
    }
    const auto protocol = info(4, R"(,"setup_parameters":{"fixed_stride":2})");
    EXPECT_EQ(protocol->metadata()["api_version"].toInt(), 4);
    EXPECT_EQ(protocol->installInfo().uuid().value(), "6f1c2a4e");
}

TEST(ProtocolInfoTest, MalformedSettingsFailTheConstruction)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(,"setup_parameters":[1])", "Cannot convert key setup_parameters"},
        {R"(,"setup_parameters":{"fixed_stride":"two"})", "Cannot convert key fixed_stride"},
    };
    for (const auto& [extra, message] : cases) {
        SCOPED_TRACE(extra);
        const std::string error = zv::test::messageOf([&] { info(4, extra); });
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
    const QJsonObject object = metadata(5, "");
    QJsonObject badVersion = object;
    badVersion["python_version"] = "3.8";
    EXPECT_EQ(zv::test::messageOf([&] { ProtocolInfo(ka::protocols::loadMetadataJson(object), badVersion, {}); }),
              "Invalid version number 3.8");
}

} // namespace
