#include <foundation/TestingConfiguration.h>

#include "ConfigurationFile.h"

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using zv::TestingConfiguration;

// The build's token, which configure time kept out of the source tree.
std::string buildToken()
{
    std::string token = zv::test::readFile(ZV_TESTING_TOKEN_FILE);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

std::string flipCase(std::string text, std::size_t at)
{
    for (std::size_t i = at; i < text.size(); ++i) {
        if (std::isalpha(static_cast<unsigned char>(text[i]))) {
            text[i] = static_cast<char>(std::isupper(static_cast<unsigned char>(text[i])) ? std::tolower(text[i])
                                                                                          : std::toupper(text[i]));
            return text;
        }
    }
    return text;
}

std::string withToken(const std::string& token, const std::string& members = "")
{
    return R"({"security_token": ")" + token + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

const QString DEFAULT = QStringLiteral("default");
const std::vector<QString> KEYS{"update_folder", "kelvo_updater_folder", "count", "switch", "security_token"};

struct FileCase
{
    std::string name;
    std::string before;                  // accepted document applied first (with the right token)
    std::optional<std::string> file;     // testing.json; none: no file
    std::map<QString, QString> expected; // keys not listed give the default
    std::optional<std::string> warning;  // the one line logged, if any
};

void applyAccepted(const std::string& members)
{
    TestingConfiguration::getInstance().readConfiguration(QByteArray::fromStdString(withToken(buildToken(), members)));
}

std::vector<FileCase> fileCases()
{
    const std::string token = buildToken();
    std::string oneCharOff = token;
    oneCharOff[64] = oneCharOff[64] == 'A' ? 'B' : 'A';
    const std::string folder = R"("update_folder": "test/updates")";
    return {
        {"no file", folder, std::nullopt, {{"update_folder", "test/updates"}}, std::nullopt},
        {"invalid json", folder, "{\"security_token\": ", {{"update_folder", "test/updates"}}, std::nullopt},
        {"empty file", folder, "", {{"update_folder", "test/updates"}}, std::nullopt},
        {"token missing", "", R"({"update_folder": "elsewhere"})", {}, "Missing security token in configuration"},
        {"top level array", "", "[]", {}, "Missing security token in configuration"},
        {"one character off",
         "",
         withToken(oneCharOff, R"("update_folder": "elsewhere")"),
         {},
         "Invalid security token in configuration"},
        {"letter case differs",
         "",
         withToken(flipCase(token, 100), R"("update_folder": "elsewhere")"),
         {},
         "Invalid security token in configuration"},
        {"token prefix",
         "",
         withToken(token.substr(0, 127), R"("update_folder": "elsewhere")"),
         {},
         "Invalid security token in configuration"},
        {"token a number",
         "",
         R"({"security_token": 12345, "update_folder": "elsewhere"})",
         {},
         "Invalid security token in configuration"},
        {"right token",
         "",
         withToken(token, R"("update_folder": "s3/test")"),
         {{"update_folder", "s3/test"}},
         std::nullopt},
        {"non-text values",
         "",
         withToken(token, R"("count": 3, "switch": true)"),
         {{"count", ""}, {"switch", ""}},
         std::nullopt},
        {"second document replaces the first",
         folder,
         withToken(token, R"("kelvo_updater_folder": "u")"),
         {{"kelvo_updater_folder", "u"}},
         std::nullopt},
        {"folder in its place",
         folder,
         zv::test::A_FOLDER,
         {{"update_folder", "test/updates"}},
         "Could not open the configuration file /"},
        {"link to itself",
         folder,
         zv::test::A_LINK_LOOP,
         {{"update_folder", "test/updates"}},
         "Could not open the configuration file /"},
    };
}

void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class TestingConfigurationFileTest : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(TestingConfigurationFileTest, OnlyADocumentWithTheBuildsTokenIsTakenIntoAccount)
{
    const FileCase& c = GetParam();
    ASSERT_EQ(buildToken().size(), 128U);
    applyAccepted(c.before);
    zv::test::TemporaryDir dir;
    const auto path = zv::test::placeConfigurationFile(dir, "testing.json", c.file);

    zv::test::LogCapture capture;
    EXPECT_NO_THROW(TestingConfiguration::getInstance().readConfiguration(boost::filesystem::path(path.string())));

    for (const QString& key : KEYS) {
        SCOPED_TRACE(key.toStdString());
        const auto expected = c.expected.find(key);
        EXPECT_EQ(TestingConfiguration::getInstance().get(key, DEFAULT),
                  expected == c.expected.end() ? DEFAULT : expected->second);
    }
    const auto lines = capture.lines();
    if (c.warning) {
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].text.find(*c.warning), std::string::npos) << lines[0].text;
        EXPECT_EQ(lines[0].level, spdlog::level::warn);
    } else {
        EXPECT_TRUE(lines.empty()) << lines.front().text;
    }
    for (const auto& line : lines)
        EXPECT_EQ(line.text.find(buildToken()), std::string::npos) << "the token must never be logged";
}

INSTANTIATE_TEST_SUITE_P(Files, TestingConfigurationFileTest, ::testing::ValuesIn(fileCases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

TEST(TestingConfigurationTest, CopiesKeepTheirOwnContent)
{
    applyAccepted(R"("update_folder": "first")");
    TestingConfiguration copy = TestingConfiguration::getInstance();
    applyAccepted(R"("update_folder": "second")");
    EXPECT_EQ(copy.get("update_folder", DEFAULT), "first");
    EXPECT_EQ(TestingConfiguration::getInstance().get("update_folder", DEFAULT), "second");
}

} // namespace
