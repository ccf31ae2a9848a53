// Requirement lists of a protocol module, the names derived from a requirement, the import test
// with a real interpreter and the library list file, under a temporary public folder.

#include <kelvo_analytics/Constants.h>
#include <kelvo_analytics/protocols/Requirement.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <definitions/sarnik/zv_paths.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <memory>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::EmbeddedPython;
using ka::PythonDistrib;
using ka::protocols::MissingRequirement;
using ka::protocols::Requirement;

// Shared by two tests, because the same sentence leaves by two ways: checkRequirementsImport()
// logs it as a warning behind a prefix of its own, and writeLibraryListFile() throws it as a
// MissingRequirement. A change of the wording has to reach both.
const std::string MISSING =
    "Missing library: please reinstall the Application Module and contact Quorbel support if the issue persists.";

class RequirementTest : public ::testing::Test
{
protected:
    // Install paths are resolved below the public folder, so pushing a temporary one makes
    // installPath() point into m_dir. The cases rely on this when they create, fill and compare
    // install folders.
    void SetUp() override { zv::tests::pushTestingPublicDirPath(m_public); }

    boost::filesystem::path publicDir() const { return *m_public; }

    zv::test::TemporaryDir m_dir;
    // Declared after m_dir because its initialiser reads m_dir, and members are initialised in the
    // order of their declaration.
    std::shared_ptr<boost::filesystem::path> m_public =
        std::make_shared<boost::filesystem::path>((m_dir / "public").string());
};

// Wraps the text as the one entry of a zipped module, since parseRequirementFile() reads from a
// module and not from a string.
std::vector<Requirement> parse(const std::string& text, const std::optional<PythonDistrib>& distrib)
{
    const auto module = ka::testing::zipPackage({{"requirements.txt", QByteArray::fromStdString(text)}});
    return ka::protocols::parseRequirementFile(*module, "requirements.txt", distrib);
}

TEST_F(RequirementTest, ListFilesHoldPinnedNamesCommentsAndBlankLines)
{
    // A Python other than the embedded one. The same line "numpy==1.19.2" is dropped for
    // EmbeddedPython() and kept for 3.8.10, so a standard library is recognised by name, version
    // and distribution together.
    const PythonDistrib other(3, 8, 10);
    struct Case
    {
        const char* name;
        std::string text;
        std::optional<PythonDistrib> distrib;
        std::vector<Requirement> expected;
    };
    // In the first case numpy 1.19.2 matches an entry of STANDARD_LIBRARIES and goes, the blank
    // and comment lines give nothing, and "scikit-image == 0.17.2 # pinned" loses its spaces and
    // its comment. Without a distribution nothing counts as standard, and a line listed twice
    // stays twice: the parser does not merge duplicates.
    const std::vector<Case> cases{
        {"standard entry dropped",
         "numpy==1.19.2\n\n   # only a comment\nscikit-image == 0.17.2 # pinned\n",
         EmbeddedPython(),
         {Requirement("scikit-image", "0.17.2", EmbeddedPython())}},
        {"another Python keeps it", "numpy==1.19.2\n", other, {Requirement("numpy", "1.19.2", other)}},
        {"tabs and carriage returns around the parts",
         "scikit-image\t==\t0.17.2\r\n",
         EmbeddedPython(),
         {Requirement("scikit-image", "0.17.2", EmbeddedPython())}},
        {"without distribution never standard",
         "numpy==1.19.2\njdk==11\n",
         std::nullopt,
         {Requirement("numpy", "1.19.2", std::nullopt), Requirement("jdk", "11", std::nullopt)}},
        {"listed twice",
         "a==1\na==1\n",
         std::nullopt,
         {Requirement("a", "1", std::nullopt), Requirement("a", "1", std::nullopt)}},
        {"empty file", "", EmbeddedPython(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text, c.distrib), c.expected);
    }
    // Opened after the loop, so the message found below can come from this one parse alone.
    zv::test::LogCapture log;
    parse("numpy==1.19.2\n", EmbeddedPython());
    EXPECT_TRUE(log.contains("Skipping standard library: numpy, v1.19.2 python37", spdlog::level::info));
}

TEST_F(RequirementTest, LinesOutsideThePinnedFormFailWithTheRawLine)
{
    // Two different failures. A line that does not hold "==" exactly once is a syntax error, as
    // "numpy==1.19==2" shows; a line that splits into two parts, one of them empty or malformed,
    // has an invalid name or version, as "==1.0" shows.
    const std::string syntax = "Can not parse requirement, syntax error: ";
    const std::string invalid = "Can not parse requirement, invalid name/version: ";
    // Name and version become folder names in installPath(), which is why "..", a slash or a
    // leading dot is refused along with inner blanks. The message quotes the line as it was
    // written, trailing comment included, so that it can be found in the list.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"numpy>=1.19", syntax + "numpy>=1.19"},
        {"numpy==1.19==2", syntax + "numpy==1.19==2"},
        {"==1.0", invalid + "==1.0"},
        {"numpy==", invalid + "numpy=="},
        {"my package==1.0  # spaced", invalid + "my package==1.0  # spaced"},
        {"numpy==1.0 beta", invalid + "numpy==1.0 beta"},
        {"my\tpackage==1.0", invalid + "my\tpackage==1.0"},
        {"../../x==1", invalid + "../../x==1"},
        {"x==..", invalid + "x==.."},
        {"x==1/../2", invalid + "x==1/../2"},
        {".hidden==1", invalid + ".hidden==1"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        // The valid line in front shows that one bad line fails the whole list instead of being
        // skipped. Its version 1.0 differs from the standard six 1.14.0.
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { parse("six==1.0\n" + line + "\n", EmbeddedPython()); },
                                                      message);
    }
}

TEST_F(RequirementTest, TheTwoListsGiveLibrariesAndBinaryPackages)
{
    const auto module = ka::testing::zipPackage(
        {{"requirements.txt", "scikit-image==0.17.2\n"}, {"requirements_bin.txt", "jdk==11\ncellprofiler==4.2\n"}});
    // Entries of requirements.txt come first and those of requirements_bin.txt follow, each in
    // file order. Note the sense of isBinary(): it is true for the Python library, which has a
    // distribution, and false for the jdk, which has none and is installed below "bin".
    const auto requirements = ka::protocols::readRequirements(*module, EmbeddedPython());
    ASSERT_EQ(requirements.size(), 3u);
    EXPECT_TRUE(requirements[0].isBinary());
    EXPECT_EQ(requirements[0].installPath(), publicDir() / "libs" / "python37" / "scikit-image" / "0.17.2");
    EXPECT_FALSE(requirements[1].isBinary());
    EXPECT_EQ(requirements[1].installPath(), publicDir() / "bin" / "jdk" / "11");
    EXPECT_EQ(requirements[2].name(), "cellprofiler");

    // Either list may be absent from a module. A missing file counts as an empty list and is no
    // error.
    const auto onlyLibs = ka::testing::zipPackage({{"requirements.txt", "a==1\n"}});
    EXPECT_EQ(ka::protocols::readRequirements(*onlyLibs, EmbeddedPython()).size(), 1u);
    const auto none = ka::testing::zipPackage({{"metadata.json", "{}"}});
    EXPECT_TRUE(ka::protocols::readRequirements(*none, EmbeddedPython()).empty());
}

TEST_F(RequirementTest, NamesOfARequirement)
{
    const Requirement numpy("numpy", "1.19.2", EmbeddedPython());
    const Requirement jdk("jdk", "11", std::nullopt);
    // The "py37" part comes from the major and minor number of the distribution and is left out
    // when there is none. The patch number plays no part, so 3.10.1 further down gives "py310".
    EXPECT_EQ(numpy.wheelName(), "numpy-1.19.2-py37-win64.whl");
    EXPECT_EQ(jdk.wheelName(), "jdk-11-win64.whl");
    EXPECT_EQ(numpy.displayName(), "numpy, v1.19.2 python37");
    EXPECT_EQ(jdk.displayName(), "jdk, v11");
    EXPECT_EQ(numpy.installPath(), publicDir() / "libs" / "python37" / "numpy" / "1.19.2");
    EXPECT_EQ(jdk.installPath(), publicDir() / "bin" / "jdk" / "11");
    EXPECT_EQ(Requirement("a", "1", PythonDistrib(3, 10, 1)).wheelName(), "a-1-py310-win64.whl");
}

TEST_F(RequirementTest, TheImportNameComesFromTheDistInfoFolder)
{
    const Requirement dateutil("python-dateutil", "2.8.2", EmbeddedPython());
    // The dist-info folder spells the name with underscores where the requirement has dashes:
    // "python-dateutil" is looked up as "python_dateutil-2.8.2.dist-info".
    const auto distInfo = dateutil.installPath() / "python_dateutil-2.8.2.dist-info";
    boost::filesystem::create_directories(distInfo);
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before importName() looks at the folder.
        boost::filesystem::ofstream(distInfo / "METADATA") << "Name: python-dateutil\n";
    }
    EXPECT_EQ(dateutil.importName(), "python_dateutil") << "METADATA without top_level.txt";
    {
        boost::filesystem::ofstream(distInfo / "top_level.txt") << "dateutil\r\nsecond\n";
    }
    // Once top_level.txt exists it decides. Its first line counts, without the carriage return,
    // and "second" is ignored.
    EXPECT_EQ(dateutil.importName(), "dateutil");

    // Nothing was installed for this one, so there is no dist-info folder to fall back on and the
    // call throws, naming the file it expected.
    const Requirement missing("my-lib", "1.0", EmbeddedPython());
    const auto expected = missing.installPath() / "my_lib-1.0.dist-info" / "top_level.txt";
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { missing.importName(); },
        "Cannot open dist-info for library my-lib, v1.0 python37, expected path: \"" + expected.string() + "\"");
}

TEST_F(RequirementTest, TheStandardLibrariesAreSixEmbeddedPackagesInOrder)
{
    const std::vector<Requirement> expected{
        {"numpy", "1.19.2", EmbeddedPython()}, {"pandas", "1.1.2", EmbeddedPython()},
        {"pillow", "7.2.0", EmbeddedPython()}, {"python-dateutil", "2.8.1", EmbeddedPython()},
        {"pytz", "2020.1", EmbeddedPython()},  {"six", "1.14.0", EmbeddedPython()},
    };
    // Compares the vectors element by element, so the order is checked as well as the versions.
    // The parsing cases above lean on the numpy entry being exactly 1.19.2.
    EXPECT_EQ(ka::STANDARD_LIBRARIES, expected);
    for (const Requirement& requirement : ka::STANDARD_LIBRARIES)
        EXPECT_TRUE(requirement.isBinary());
}

// A small wheel of a pure-Python package: the package and its ".dist-info" folder.
void installWheel(const zv::test::TemporaryDir& dir, const Requirement& requirement, const std::string& module,
                  const std::string& topLevel)
{
    // The name is used unchanged, without turning dashes into underscores, so callers must pass a
    // name free of dashes or importName() will look for another folder.
    const std::string distInfo = requirement.name() + "-" + requirement.version() + ".dist-info/";
    const auto wheel = dir / requirement.wheelName();
    ka::testing::writeModule(wheel.string(),
                             {{module + "/__init__.py", "VALUE = 7\n"},
                              {distInfo + "METADATA", QByteArray::fromStdString("Name: " + requirement.name() + "\n")},
                              {distInfo + "top_level.txt", QByteArray::fromStdString(topLevel + "\n")}});
    // A fatal assertion needs a function that returns void, and it leaves this helper, not the
    // calling test.
    const auto check = zv::test::runProgram({"unzip", "-t", wheel.string()});
    ASSERT_EQ(check.exitCode, 0) << check.output;
    boost::filesystem::create_directories(requirement.installPath());
    const auto unpack = zv::test::runProgram({"unzip", "-q", wheel.string(), "-d", requirement.installPath().string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
}

TEST_F(RequirementTest, TheImportTestRunsTheProtocolsInterpreter)
{
    // In a fresh process: the interpreter is started from this thread, after which the thread
    // sanitizer no longer sees its locks (Qt 6.4 starts a process with a vfork-like clone).
    if (!zv::test::inFreshProcess())
        return;
    const auto python = ka::testing::linkPython((m_dir / "app").string());
    const Requirement good("kelvo_wheel", "1.0", EmbeddedPython());
    installWheel(m_dir, good, "kelvo_wheel_pkg", "kelvo_wheel_pkg");
    // The dist-info of this wheel announces "kelvo_not_installed" while the package inside is
    // "kelvo_absent_pkg". Finding the import name therefore succeeds, and it is the import itself
    // that fails.
    const Requirement absent("kelvo_absent", "1.0", EmbeddedPython());
    installWheel(m_dir, absent, "kelvo_absent_pkg", "kelvo_not_installed");
    // Both install folders are on the path, so the failure of the second library cannot be blamed
    // on a folder left out.
    const std::map<QString, QString> environment{
        {"PYTHONPATH", QString::fromStdString(good.installPath().string() + ":" + absent.installPath().string())}};
    // Has no distribution and was never installed; the check still passes with it, so such entries
    // take no part in the import test.
    const Requirement binary("jdk", "11", std::nullopt);

    zv::test::LogCapture log;
    EXPECT_TRUE(ka::protocols::checkRequirementsImport({good, binary}, environment, {}, python));
    EXPECT_TRUE(ka::protocols::checkRequirementsImport({}, environment, {}, python));
    // Must stand before the failing call, since the capture keeps collecting and would then hold
    // the warning.
    EXPECT_FALSE(log.contains("Looks like at least one python library is missing"));

    EXPECT_FALSE(ka::protocols::checkRequirementsImport({good, absent}, environment, {}, python));
    EXPECT_TRUE(log.contains("Looks like at least one python library is missing: " + MISSING, spdlog::level::warn));
}

TEST_F(RequirementTest, AnImportNameThatIsNoPythonNameNeverRuns)
{
    const auto python = ka::testing::linkPython((m_dir / "app").string());
    const auto marker = m_dir / "marker";
    // The import name is read from a file of the library and ends up in Python code. The first and
    // third value would create the marker if they were run as code, and the second is two names
    // where one is expected.
    for (const std::string& topLevel : {"os; open('" + marker.string() + "', 'w')", std::string("os sys"),
                                        std::string("__import__('os').system('touch " + marker.string() + "')")}) {
        SCOPED_TRACE(topLevel);
        const Requirement hostile("hostile", "1.0", EmbeddedPython());
        const auto distInfo = hostile.installPath() / "hostile-1.0.dist-info";
        boost::filesystem::create_directories(distInfo);
        {
            // Opening the stream truncates the file, so each round sees its own name and nothing
            // of the round before.
            boost::filesystem::ofstream(distInfo / "top_level.txt") << topLevel << "\n";
        }
        zv::test::LogCapture log;
        EXPECT_FALSE(ka::protocols::checkRequirementsImport({hostile}, {}, {}, python));
        EXPECT_TRUE(log.contains("Looks like at least one python library is missing", spdlog::level::warn));
        // The absent log line shows that no interpreter was launched, and the absent marker shows
        // that the text had no effect. The requirement is still reported as missing.
        EXPECT_FALSE(log.contains("running script"));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST_F(RequirementTest, TheLibraryListNamesInstalledLibrariesThenTheBindingsAndTheBinaries)
{
    const Requirement first("first", "1.0", EmbeddedPython());
    const Requirement second("second", "2.0", EmbeddedPython());
    const Requirement tool("tool", "3", std::nullopt);
    for (const Requirement& r : {first, second, tool})
        boost::filesystem::create_directories(r.installPath());
    const auto file = m_dir / "libraries.txt";
    // The tool stands between the two libraries on purpose. It adds no line of its own, because
    // the "bin" folder at the end covers it, and the libraries keep their order around it.
    ka::protocols::writeLibraryListFile({first, tool, second}, file.string());
    const auto bin = zv::getBinFolderPath();
    EXPECT_EQ(zv::test::readFile(file), first.installPath().string() + "\n" + second.installPath().string() + "\n"
                                            + (bin / "pyapi").string() + "\n" + bin.string() + "\n");

    const Requirement missingTool("othertool", "1", std::nullopt);
    zv::test::LogCapture log;
    // The list is checked while it is written: "first" is already in the file when the missing
    // tool throws, and "second" is never reached. The earlier content is gone, so after a failure
    // the file holds one line and must not be taken for a complete list.
    zv::test::expectLoggedThrow<MissingRequirement>(
        [&] {
            ka::protocols::writeLibraryListFile({first, missingTool, second}, file.string());
        },
        MISSING);
    // The folder that was not found goes to the log, while the exception carries the general
    // sentence.
    EXPECT_TRUE(log.contains("Missing library: " + missingTool.installPath().string(), spdlog::level::err));
    EXPECT_EQ(zv::test::readFile(file), first.installPath().string() + "\n");
}

} // namespace
