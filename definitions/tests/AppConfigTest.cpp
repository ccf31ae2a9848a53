/*
 * Checks how AppConfig loads its XML settings file: an absent file is written with the defaults,
 * one of the current version is kept, one of another version is backed up and replaced, and text
 * or values it cannot use make the constructor throw. The AppConfig tests prepare a private
 * temporary folder, construct AppConfig on a path inside it, then compare the parsed fields, the
 * text on disk, the folder's entries and the log. All the loading happens in the constructor, so a
 * LogCapture has to exist before the AppConfig it observes. The last test covers UserConfig, one
 * shared instance whose switches must be put back after use.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>

#include <foundation/VersionNumber.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zv::appConfig {
namespace {

namespace fs = boost::filesystem;
using test::messageOf;

// GoogleTest builds a new fixture object for each test, so each starts with its own m_dir and sees
// no file from another test.
class AppConfigTest : public ::testing::Test
{
protected:
    // AppConfig takes a boost path while the temporary folder hands out a standard one, so the
    // conversion goes through the string form.
    fs::path file() const { return fs::path((m_dir.path() / "appconfig.xml").string()); }
    std::string text() const { return test::readFile(m_dir.path() / "appconfig.xml"); }
    void write(const std::string& content) const { m_dir.writeFile("appconfig.xml", content); }
    // Expected texts are built from the running version instead of a literal, so the tests keep
    // holding when the version number is raised.
    static std::string current() { return VersionNumber::currentVersion.str(false); }

    // Lists the top level only: a nested folder shows up as one name, whatever it holds. Comparing
    // the whole list also catches leftovers such as temporary files or unexpected backups.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no specified order, so the names are sorted before
        // they are compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TemporaryDir m_dir;
};

TEST_F(AppConfigTest, MissingFileGivesAnInfoLineAndAFullDefaultFileAtTheGivenPath)
{
    test::LogCapture log;
    const AppConfig config(file());

    // A fresh profile's first start: nothing to warn about, the file is written and then used.
    EXPECT_TRUE(
        log.contains("No Appconfig at " + file().string() + " yet, writing the default one", spdlog::level::info));
    EXPECT_FALSE(log.contains("Cannot use file"));
    // Checks the level of every captured line, so a new warning fails the test whatever its
    // wording is.
    for (const auto& line : log.lines())
        EXPECT_LT(line.level, spdlog::level::warn) << line.text;
    // Written where asked, atomically: nothing else appears, not even at the standard path.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"appconfig.xml"});
    // This can only hold where no file already lies at the standard path, so the test needs a user
    // profile without one.
    EXPECT_FALSE(fs::exists(getAppConfigPath()));

    // The texts pin the number formats as well as the values: 1.4 is stored with six decimals and
    // true as 1. deltaZ needs the exponent form, since six fixed decimals would turn 3.66667e-07
    // into 0.000000.
    const std::string written = text();
    for (const std::string& attribute :
         {"<SARNIK version=\"" + current() + "\">", std::string("sincFilterRadius=\"1.400000\""),
          std::string("deltaZ=\"3.66667e-07\""), std::string("fourierWindowBottom=\"-17\""),
          std::string("riDiffConvergenceThreshold=\"0.000100\""), std::string("targetL=\"96\""),
          std::string("recalibrationTimeIntervalMsec=\"1800000\""), std::string("overlap=\"0.125000\""),
          std::string("lowerBound=\"-5\""), std::string("maxWaitTime=\"1200000\""),
          std::string("<autofocus enabled=\"1\""), std::string("<cropping enabled=\"1\"")}) {
        SCOPED_TRACE(attribute);
        EXPECT_NE(written.find(attribute), std::string::npos) << written;
    }
    const std::vector<std::string> sections = {
        "reconstruction", "acquisition", "regularization", "maxIntensityProjection",
        "gridscan",       "autofocus",   "cropping",       "waitForReconnection"};
    // Each section must start further on in the text than the one before it, which pins the order
    // of the list above.
    size_t last = 0;
    for (const auto& section : sections) {
        // The trailing space makes the match end at the full section name and requires an
        // attribute to follow it.
        const size_t at = written.find("<" + section + " ");
        // This has to stop the test: npos is the largest size_t, so it would pass the order check
        // below and then make the next sections fail for no reason of their own.
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, last) << section;
        last = at;
    }

    // The same defaults must also reach the object, not just the file.
    EXPECT_EQ(config.reconstruction.targetL, 96);
    EXPECT_DOUBLE_EQ(config.reconstruction.deltaZ, 3.66667e-07);
    EXPECT_DOUBLE_EQ(config.reconstruction.sincFilterRadius, 1.4);
    EXPECT_EQ(config.regularization.fourierWindowBottom, -17);
    EXPECT_TRUE(config.regularization.enableOn);
    EXPECT_FALSE(config.regularization.nonPositivityOn);
    EXPECT_EQ(config.mip.lowerBound, -5);
    EXPECT_EQ(config.mip.upperBound, 15);
    EXPECT_EQ(config.acquisition.hologramsPerSet, 100);
    // The file holds milliseconds and the field seconds: 1800000 becomes 1800.
    EXPECT_DOUBLE_EQ(config.acquisition.recalibrationTimeInterval, 1800.0);
    EXPECT_FALSE(config.acquisition.saveDevData);
    EXPECT_DOUBLE_EQ(config.gridscan.overlap, 0.125);
    EXPECT_TRUE(config.autofocus.enabled);
    EXPECT_TRUE(config.cropping.enabled);
    EXPECT_EQ(config.waitForReconnection.maxDisconnectionRetries, 5);
}

TEST_F(AppConfigTest, DefaultFileIsReadBackUnchanged)
{
    const AppConfig first(file());
    const std::string written = text();
    // Capturing starts after the first load, so the lines about writing the default file do not
    // mix with those of the second load.
    test::LogCapture log;
    const AppConfig second(file());
    EXPECT_EQ(text(), written);
    EXPECT_TRUE(log.contains("Appconfig version is " + current() + ", expected " + current(), spdlog::level::info));
    // Equal text alone would also pass if the same defaults were written again, so the log has to
    // show that no regeneration took place.
    EXPECT_FALSE(log.contains("generating default Appconfig"));
    EXPECT_DOUBLE_EQ(second.reconstruction.deltaZ, first.reconstruction.deltaZ);
}

TEST_F(AppConfigTest, FileOfAnotherVersionIsRegeneratedAndKeptAsBackup)
{
    // targetL is 7 here and 96 by default, so finding 96 after the load shows that nothing is
    // carried over from the old file.
    const std::string old = "<SARNIK version=\"v1.0.0\"><reconstruction targetL=\"7\"/></SARNIK>";
    write(old);
    // Another name for the old file: replacing by rename leaves it untouched.
    std::filesystem::create_hard_link(m_dir.path() / "appconfig.xml", m_dir.path() / "link.xml");

    test::LogCapture log;
    const AppConfig config(file());

    // The backup name uses the parsed version with four numbers: v1.0.0 loses its letter and gains
    // a zero, giving 1.0.0.0.
    const fs::path backup = file().string() + ".1.0.0.0.bak";
    EXPECT_TRUE(log.contains("Appconfig version is v1.0.0, expected " + current(), spdlog::level::info));
    EXPECT_TRUE(log.contains("generating default Appconfig", spdlog::level::warn));
    EXPECT_TRUE(log.contains(backup.string()));
    EXPECT_EQ(test::readFile(backup.string()), old);
    // Both names share one file, so writing the new defaults into it in place would have shown up
    // here.
    EXPECT_EQ(test::readFile(m_dir.path() / "link.xml"), old);
    EXPECT_NE(text().find("<SARNIK version=\"" + current() + "\">"), std::string::npos);
    EXPECT_EQ(config.reconstruction.targetL, 96);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"appconfig.xml", "appconfig.xml.1.0.0.0.bak", "link.xml"}));
}

TEST_F(AppConfigTest, RootOfAnotherNameReadsNoVersionAndIsRegenerated)
{
    write("<OTHER version=\"" + current() + "\"><reconstruction targetL=\"7\"/></OTHER>");
    const AppConfig config(file());
    EXPECT_EQ(config.reconstruction.targetL, 96);
    EXPECT_NE(text().find("<SARNIK"), std::string::npos);
    EXPECT_TRUE(fs::exists(file().string() + ".0.0.0.0.bak"));
}

TEST_F(AppConfigTest, CurrentFileWithSomeSectionsKeepsDefaultsForTheRest)
{
    // The version matches, so the file is kept although it is incomplete and one attribute is not
    // a number. Defaults fill in for single attributes, not just for whole sections.
    const std::string content =
        "<SARNIK version=\"" + current()
        + "\"><acquisition saveDevData=\"7\" holoDimX=\"1536\" recalibrationTimeIntervalMsec=\"60000\"/>"
          "<regularization enableOn=\"0\" maximumIterations=\"abc\"/></SARNIK>";
    write(content);
    test::LogCapture log;
    const AppConfig config(file());
    EXPECT_EQ(text(), content);
    // Any non-zero number reads as true, here 7.
    EXPECT_TRUE(config.acquisition.saveDevData);
    EXPECT_EQ(config.acquisition.holoDimX, 1536);
    // holoDimY is absent from a section that is present, so it keeps its own default beside the
    // holoDimX that was read.
    EXPECT_EQ(config.acquisition.holoDimY, 1024);
    EXPECT_DOUBLE_EQ(config.acquisition.recalibrationTimeInterval, 60.0);
    EXPECT_FALSE(config.regularization.enableOn);
    // The text abc is no number, so the default of 500 stays and a warning names the attribute.
    // Unlike the refused values further down, this does not stop the load.
    EXPECT_EQ(config.regularization.maximumIterations, 500);
    EXPECT_EQ(config.reconstruction.targetM, 512);
    EXPECT_TRUE(config.autofocus.enabled);
    EXPECT_TRUE(log.contains("maximumIterations", spdlog::level::warn));
    EXPECT_FALSE(log.contains("generating default Appconfig"));
}

TEST_F(AppConfigTest, MalformedOrUnversionedTextFailsWithoutWriting)
{
    // The first text breaks off inside a tag and fails in the XML parser. The second is
    // well-formed and fails later, when its version is read.
    const struct
    {
        std::string content;
        std::string message;
    } cases[] = {{"<SARNIK version=\"1.0.0\"><reconstruction", "Could not parse"},
                 {"<SARNIK version=\"banana\"/>", "Invalid version number banana"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write(c.content);
        const std::string message = messageOf<std::runtime_error>([&] { AppConfig config(file()); });
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that leaves room for details after the expected words.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(text(), c.content);
        // Neither a backup nor a default file may appear: text that cannot be read is not handled
        // like a file of another version.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"appconfig.xml"});
    }
}

// A value no run could work with is refused as the file is read, with the section, the attribute
// and the value, and the file is left as it is; the values at the edges are taken.
TEST_F(AppConfigTest, ValuesNoRunCouldWorkWithAreRefusedAsTheFileIsRead)
{
    // For L slices the bounds run from 1 - L/2 to L/2, so 8 slices give -3 to 4. That is why
    // targetL 8 alone is refused: the default lowerBound of -5 no longer fits, though the file
    // never mentions it. The reversed pair 15 and -5 lies within -47 to 48, so only the order
    // check can catch it. With both hologram sizes too large, holoDimX is the one reported.
    const struct
    {
        std::string section;
        std::string message;
    } refused[] = {
        {"<reconstruction deltaZ=\"nan\"/>",
         "The application configuration's \"reconstruction\" \"deltaZ\" must be a finite number: nan"},
        {"<reconstruction apodization=\"-inf\"/>",
         "The application configuration's \"reconstruction\" \"apodization\" must be a finite number: -inf"},
        {"<reconstruction deltaZ=\"0\"/>",
         "The application configuration's \"reconstruction\" \"deltaZ\" must be above 0: 0"},
        {"<reconstruction targetL=\"0\"/>",
         "The application configuration's \"reconstruction\" \"targetL\" must be above 0: 0"},
        {"<reconstruction targetN=\"-512\"/>",
         "The application configuration's \"reconstruction\" \"targetN\" must be above 0: -512"},
        {"<regularization fourierWindowRadius=\"NaN\"/>",
         "The application configuration's \"regularization\" \"fourierWindowRadius\" must be a finite number: nan"},
        {"<gridscan overlap=\"inf\"/>",
         "The application configuration's \"gridscan\" \"overlap\" must be a finite number: inf"},
        // The projection's bounds count slices from the volume's centre: 96 slices reach -47 to 48.
        {"<maxIntensityProjection lowerBound=\"15\" upperBound=\"-5\"/>",
         "The application configuration's \"maxIntensityProjection\" \"lowerBound\" must not be above "
         "\"upperBound\" (-5): 15"},
        {"<maxIntensityProjection lowerBound=\"-48\"/>",
         "The application configuration's \"maxIntensityProjection\" \"lowerBound\" must be from -47 to 48: -48"},
        {"<maxIntensityProjection upperBound=\"49\"/>",
         "The application configuration's \"maxIntensityProjection\" \"upperBound\" must be from -47 to 48: 49"},
        {"<reconstruction targetL=\"8\"/>",
         "The application configuration's \"maxIntensityProjection\" \"lowerBound\" must be from -3 to 4: -5"},
        // The hologram window is cut from the camera's 1936 x 1216 sensor.
        {"<acquisition holoDimX=\"2000000000\" holoDimY=\"2000000000\"/>",
         "The application configuration's \"acquisition\" \"holoDimX\" must be from 1 to 1936: 2000000000"},
        {"<acquisition holoDimY=\"1217\"/>",
         "The application configuration's \"acquisition\" \"holoDimY\" must be from 1 to 1216: 1217"},
        {"<acquisition holoDimX=\"0\"/>",
         "The application configuration's \"acquisition\" \"holoDimX\" must be from 1 to 1936: 0"},
        {"<acquisition holoDimY=\"-1024\"/>",
         "The application configuration's \"acquisition\" \"holoDimY\" must be from 1 to 1216: -1024"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.section);
        const std::string content = "<SARNIK version=\"" + current() + "\">" + c.section + "</SARNIK>";
        write(content);
        test::LogCapture log;
        const std::string message = messageOf<InvalidArgument>([&] { AppConfig config(file()); });
        // The whole message is compared. The value in it is printed from the parsed number, which
        // is why the input NaN comes back as nan.
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
        // The version is current, so a refused value must not lead to regeneration, which would
        // replace the user's edits with defaults.
        EXPECT_EQ(text(), content);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"appconfig.xml"});
    }

    // Each value sits exactly on its limit: the full sensor size, and the first and last of 8
    // slices.
    write("<SARNIK version=\"" + current()
          + "\"><acquisition holoDimX=\"1936\" holoDimY=\"1216\"/><reconstruction targetL=\"8\"/>"
            "<maxIntensityProjection lowerBound=\"-3\" upperBound=\"4\"/></SARNIK>");
    const AppConfig edges(file());
    EXPECT_EQ(edges.acquisition.holoDimX, 1936);
    EXPECT_EQ(edges.acquisition.holoDimY, 1216);
    EXPECT_EQ(edges.mip.lowerBound, -3);
    EXPECT_EQ(edges.mip.upperBound, 4);
    // Equal bounds are accepted because lowerBound only must not be above upperBound. targetL is
    // not given, so 7 is checked against the default range of -47 to 48.
    write("<SARNIK version=\"" + current()
          + "\"><acquisition holoDimX=\"1\" holoDimY=\"1\"/><maxIntensityProjection lowerBound=\"7\" "
            "upperBound=\"7\"/></SARNIK>");
    const AppConfig smallest(file());
    EXPECT_EQ(smallest.acquisition.holoDimX, 1);
    EXPECT_EQ(smallest.mip.lowerBound, 7);
}

TEST_F(AppConfigTest, MissingFoldersOfAFreshUserFolderAreCreated)
{
    // Two levels of folders are missing here, so creating just the last one would not be enough.
    const fs::path fresh = file().parent_path() / "Quorbel" / "config" / "appconfig.xml";
    const AppConfig config(fresh);
    EXPECT_TRUE(config.autofocus.enabled);
    EXPECT_NE(test::readFile(fresh.string()).find("<SARNIK version=\"" + current() + "\">"), std::string::npos);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Quorbel"});
}

TEST_F(AppConfigTest, UnwritableFolderFailsAndLeavesNothing)
{
    // A file where the folder would be: no folder can be made there, not even by root.
    m_dir.writeFile("blocker", "kept");
    const fs::path blocked = file().parent_path() / "blocker" / "config" / "appconfig.xml";
    // The braces matter: with parentheses this statement would declare a variable named blocked
    // instead of loading from that path.
    EXPECT_THROW(AppConfig{blocked}, std::runtime_error);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"blocker"});
    EXPECT_EQ(test::readFile(m_dir.path() / "blocker"), "kept");
}

// The switches are set through one pointer and read through a fresh getInstance call, which shows
// that both reach the same state. The first expectations need the switches to be untouched by
// earlier code in the process.
TEST(UserConfigTest, OneInstanceWithSwitchesOffAtFirst)
{
    UserConfig* config = UserConfig::getInstance();
    ASSERT_EQ(config, UserConfig::getInstance());
    EXPECT_FALSE(config->saveHolograms());
    EXPECT_FALSE(config->saveHWAF());
    EXPECT_FALSE(config->emptyFOV());
    config->setEmptyFOV(true);
    config->setSaveHWAF(true);
    EXPECT_TRUE(UserConfig::getInstance()->emptyFOV());
    EXPECT_TRUE(UserConfig::getInstance()->saveHWAF());
    EXPECT_FALSE(UserConfig::getInstance()->saveHolograms());
    // The instance outlives the test, so switches left on would make a repeated run in the same
    // process fail at its first expectations.
    config->setEmptyFOV(false);
    config->setSaveHWAF(false);
}

} // namespace
} // namespace zv::appConfig
