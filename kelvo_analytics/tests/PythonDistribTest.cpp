/*
 * Checks the names and interpreter paths that follow from a Python version, both for the embedded
 * interpreter and for distributions created from a version text. A table compares the derived
 * strings and paths, with the public directory replaced by a temporary one. Further tests look for
 * the embedded interpreter on disk and feed malformed texts to the parser.
 */
#include <kelvo_analytics/protocols/PythonDistrib.h>

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace zv::kelvo_analytics {
namespace {

TEST(PythonDistribTest, NamesFollowTheVersion)
{
    test::TemporaryDir publicDir;
    const auto publicPath = std::make_shared<boost::filesystem::path>(publicDir.path().string());
    // Set before any distribution is created; the paths expected below for versions given as text
    // lie under this directory.
    tests::pushTestingPublicDirPath(publicPath);
    const boost::filesystem::path bin = boost::filesystem::path("bin") / "python3";
    struct Case
    {
        std::unique_ptr<PythonDistrib> distrib;
        std::string str;
        std::string longName;
        std::string whlSuffix;
        std::string packageName;
        boost::filesystem::path exe;
    };
    Case cases[] = {
        {std::make_unique<EmbeddedPython>(), "3.7.4", "python37", "-py37-win64.whl", "python-3.7.4-win64.whl",
         getPythonPath() / bin},
        {PythonDistrib::fromFullString("3.7.4"), "3.7.4", "python37", "-py37-win64.whl", "python-3.7.4-win64.whl",
         *publicPath / "python" / "3.7.4" / bin},
        {PythonDistrib::fromFullString("3.8.10"), "3.8.10", "python38", "-py38-win64.whl", "python-3.8.10-win64.whl",
         *publicPath / "python" / "3.8.10" / bin},
        {PythonDistrib::fromFullString("3.10.1"), "3.10.1", "python310", "-py310-win64.whl", "python-3.10.1-win64.whl",
         *publicPath / "python" / "3.10.1" / bin},
        {PythonDistrib::fromFullString("3.8.10.2"), "3.8.10", "python38", "-py38-win64.whl", "python-3.8.10-win64.whl",
         *publicPath / "python" / "3.8.10" / bin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.str);
        EXPECT_EQ(c.distrib->str(), c.str);
        EXPECT_EQ(c.distrib->longName(), c.longName);
        EXPECT_EQ(c.distrib->whlSuffix(), c.whlSuffix);
        EXPECT_EQ(c.distrib->packageName(), c.packageName);
        EXPECT_EQ(c.distrib->exe(), c.exe);
    }
    // Even the embedded interpreter's own version number, given as text, yields an ordinary
    // distribution.
    EXPECT_EQ(dynamic_cast<EmbeddedPython*>(PythonDistrib::fromFullString("3.7.4").get()), nullptr);
}

TEST(PythonDistribTest, TheEmbeddedInterpreterIsBesideTheBinaries)
{
    // The build links it to the system's Python.
    EXPECT_TRUE(boost::filesystem::exists(EmbeddedPython().exe())) << EmbeddedPython().exe();
}

TEST(PythonDistribTest, MalformedVersionsFailInTheParser)
{
    // Two numbers, none, a part that is no number, and five numbers; three and four are accepted
    // above.
    for (const char* text : {"3.7", "", "3.x.1", "1.2.3.4.5"}) {
        SCOPED_TRACE(text);
        try {
            PythonDistrib::fromFullString(text);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // The message ends with the rejected text unchanged, so for the empty text it ends
            // with a space.
            EXPECT_EQ(std::string(e.what()), std::string("Invalid version number ") + text);
        }
    }
}

} // namespace
} // namespace zv::kelvo_analytics
