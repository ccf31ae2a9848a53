/*
 * Exercises XmlConfig's cursor over an XML document: how it moves, what it reads and edits, and
 * how documents are parsed, copied and written. Loading text or a file leaves the object false,
 * meaning without a cursor, so tests that navigate a loaded document call reset first, mostly
 * after naming a base element with setBaseNode. Navigation calls chain and move that one cursor,
 * and a move that finds nothing turns the object false. Failures are checked through messageOf,
 * which turns an exception into text, and through LogCapture for the log lines. Printed documents
 * are compared exactly, so a change in indentation or trailing newlines breaks several tests.
 */
#include <zvtools/xmlconfig/XmlConfig.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>

using ::testing::HasSubstr;

namespace {

// Converts through the string because the two path classes are unrelated types. Tests build their
// expected messages from the converted path, so the spelling matches what XmlConfig was given.
boost::filesystem::path toBoost(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

// Gives a marker that equals none of the expected messages when nothing is thrown, so a single
// EXPECT_EQ checks both that the action throws and what it says. An exception not derived from
// std::runtime_error is not caught here.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

// The a elements are not adjacent: b and c stand between them, so a walk by name has to skip
// siblings. The ids follow document order, which lets a list of ids prove the order of a visit.
const char* const SAMPLE = R"(<?xml version="1.0"?>
<!-- microscope -->
<config version="3">
  <a id="1"/>
  <b id="2"/>
  <a id="3"/>
  <c id="4"/>
  <a id="5">text</a>
</config>
)";

} // namespace

// Moves on an object without a document must be harmless no-ops: the chained calls still return
// the object, and it stays false.
TEST(XmlConfigTest, DefaultObjectHasNoDocumentAndNoCursor)
{
    XmlConfig config;
    EXPECT_FALSE(config);
    EXPECT_EQ(config.str(), "");
    EXPECT_FALSE(config.reset());
    config.enterFirstNode("a").enterParent();
    EXPECT_FALSE(config);
}

// With no document present, setBaseNode creates the element and puts the cursor on it at once. The
// editing and writing tests rely on this and call no reset before their first edit.
TEST(XmlConfigTest, SetBaseNodeOnEmptyObjectCreatesTheSingleElement)
{
    XmlConfig config;
    config.setBaseNode("settings");
    ASSERT_TRUE(config);
    EXPECT_EQ(config.str(), "<settings/>\n\n");
}

// Once a document exists, setBaseNode only records the name, and the cursor appears with the next
// reset. The text has two top-level elements, so the base node need not be the first one.
TEST(XmlConfigTest, SetBaseNodeOnExistingDocumentMovesOnlyOnReset)
{
    XmlConfig config;
    config.parseXml("<first/><second x=\"1\"/>");
    EXPECT_FALSE(config);
    config.setBaseNode("second");
    EXPECT_FALSE(config);
    config.reset();
    ASSERT_TRUE(config);
    EXPECT_EQ(config.getIntegerAttribute("x", 0), 1);

    // A base name that matches no top-level element makes reset fail instead of keeping the
    // earlier position on second.
    config.setBaseNode("third");
    EXPECT_FALSE(config.reset());
}

// Without a base name, reset selects the document node, which is the parent of config. The first
// enterParent from config therefore still succeeds, and the second finds nothing above.
TEST(XmlConfigTest, ResetWithoutBaseNameStandsOnTheDocument)
{
    XmlConfig config;
    config.parseXml(SAMPLE);
    config.reset().enterFirstNode("config");
    ASSERT_TRUE(config);
    EXPECT_EQ(config.getIntegerAttribute("version", 0), 3);
    config.enterParent();
    ASSERT_TRUE(config);
    config.enterParent();
    EXPECT_FALSE(config);
    config.enterParent();
    EXPECT_FALSE(config);
}

// The first call after reset enters the first a below config, and each later call with the same
// name steps to the next a. When none follows, the cursor is lost and the loop ends.
TEST(XmlConfigTest, TravelSiblingsVisitsEveryChildOfTheNameInOrder)
{
    XmlConfig config;
    config.parseXml(SAMPLE);
    config.setBaseNode("config");

    std::vector<int> ids;
    for (config.reset().travelSiblings("a"); config; config.travelSiblings("a"))
        ids.push_back(config.getIntegerAttribute("id", -1));
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 5}));
    // The remembered name outlives the cursor, which is already gone when the loop ends.
    EXPECT_EQ(config.nodeName(), "a");

    // Backwards from the last one.
    config.reset().enterLastNode("a");
    ids.clear();
    // The cursor already stands on id 5 here, so the loop body has to run before the first step
    // back.
    for (; config; config.travelPreviousSibling("a"))
        ids.push_back(config.getIntegerAttribute("id", -1));
    EXPECT_EQ(ids, (std::vector<int>{5, 3, 1}));
}

// The argument decides the direction: the name used last moves sideways, while a different name
// goes down to a child.
TEST(XmlConfigTest, TravelSiblingsWithANewNameEntersAChildOfTheCurrentNode)
{
    XmlConfig config;
    config.parseXml(SAMPLE);
    config.setBaseNode("config");
    // The first call enters the a with id 1, the second moves on to its sibling with id 3.
    config.reset().travelSiblings("a").travelSiblings("a");
    EXPECT_EQ(config.getIntegerAttribute("id", -1), 3);
    // The cursor is on an a, which has no child c.
    config.travelSiblings("c");
    EXPECT_FALSE(config);

    config.reset().travelSiblings("c");
    EXPECT_EQ(config.getIntegerAttribute("id", -1), 4);
    // There is a single c, so repeating the name looks for a next sibling and finds none.
    config.travelSiblings("c");
    EXPECT_FALSE(config);
}

// nodeName gives the last name entered successfully, not the element under the cursor. It stays b
// after climbing to config and after the failed search, until reset clears it.
TEST(XmlConfigTest, EnterFirstNodeThatIsMissingKeepsTheNodeName)
{
    XmlConfig config;
    config.parseXml(SAMPLE);
    config.setBaseNode("config");
    config.reset().enterFirstNode("b");
    EXPECT_EQ(config.nodeName(), "b");
    config.enterParent().enterFirstNode("missing");
    EXPECT_FALSE(config);
    EXPECT_EQ(config.nodeName(), "b");
    config.reset();
    EXPECT_EQ(config.nodeName(), "");
}

// Names must agree in case and in full length. "ite" is a prefix of item and "item23" extends
// item2, yet neither may match, and an empty name must not act as a wildcard.
TEST(XmlConfigTest, NamesCompareExactly)
{
    XmlConfig config;
    config.parseXml("<root><Item/><item2/><item/></root>");
    config.setBaseNode("root");
    struct Case
    {
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"item", true}, Case{"Item", true}, Case{"ITEM", false}, Case{"ite", false},
                          Case{"item23", false}, Case{"", false}}) {
        SCOPED_TRACE(c.name);
        // Each case needs its own reset, because a failed search leaves no cursor for the next
        // one.
        EXPECT_EQ(static_cast<bool>(config.reset().enterFirstNode(c.name)), c.found);
    }
}

// A number followed by other characters is still used, with a warning. An attribute that is
// missing, empty, not a number or out of range gives the caller's default, also with a warning.
TEST(XmlConfigTest, TypedAttributesFallBackToTheDefaultWithAWarning)
{
    XmlConfig config;
    config.parseXml(R"(<n empty="" text="hello" int="42" partial="12abc" spaced="  -7" bad="abc"
                          big="3000000000" dbl="2.5e3" dpartial="1.5x" dbig="1e999" dsmall="1e-999"/>)");
    config.setBaseNode("n");
    config.reset();

    struct IntCase
    {
        const char* name;
        int expected;
        const char* warning; // empty: none
    };
    // The default 99 differs from all values stored in the element, so a fallback cannot be
    // mistaken for a successful read. 3000000000 is above 2147483647, the largest 32-bit int, and
    // must be refused rather than wrapped or clamped.
    const IntCase ints[] = {
        {"int", 42, ""},
        {"partial", 12,
         "XmlConfig::getIntegerAttribute: attribute \"partial\" value \"12abc\" has trailing characters; read as 12."},
        {"spaced", -7, ""},
        {"missing", 99, "XmlConfig::getIntegerAttribute: No attribute \"missing\" found."},
        {"empty", 99, "XmlConfig::getIntegerAttribute: No attribute \"empty\" found."},
        {"bad", 99,
         "XmlConfig::getIntegerAttribute: could not interpret attribute \"bad\" value \"abc\" as an integer."},
        {"big", 99,
         "XmlConfig::getIntegerAttribute: could not interpret attribute \"big\" value \"3000000000\" as an integer."},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps the warning of an earlier case from satisfying this
        // one or spoiling its check for an empty log.
        zv::test::LogCapture log;
        EXPECT_EQ(config.getIntegerAttribute(c.name, 99), c.expected);
        if (*c.warning)
            EXPECT_TRUE(log.contains(c.warning, spdlog::level::warn));
        else
            EXPECT_TRUE(log.lines().empty());
    }

    struct DoubleCase
    {
        const char* name;
        double expected;
        const char* warning;
    };
    // 1e999 is too large for a double and 1e-999 too small. Both count as unreadable, so neither
    // infinity nor zero reaches the caller.
    const DoubleCase doubles[] = {
        {"dbl", 2500.0, ""},
        {"dpartial", 1.5,
         "XmlConfig::getDoubleAttribute: attribute \"dpartial\" value \"1.5x\" has trailing characters; read as 1.5."},
        {"missing", -1.0, "XmlConfig::getDoubleAttribute: No attribute \"missing\" found."},
        {"bad", -1.0,
         "XmlConfig::getDoubleAttribute: could not interpret attribute \"bad\" value \"abc\" as a double floating "
         "number."},
        {"dbig", -1.0,
         "XmlConfig::getDoubleAttribute: could not interpret attribute \"dbig\" value \"1e999\" as a double floating "
         "number."},
        {"dsmall", -1.0,
         "XmlConfig::getDoubleAttribute: could not interpret attribute \"dsmall\" value \"1e-999\" as a double "
         "floating number."},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        EXPECT_EQ(config.getDoubleAttribute(c.name, -1.0), c.expected);
        if (*c.warning)
            EXPECT_TRUE(log.contains(c.warning, spdlog::level::warn));
        else
            EXPECT_TRUE(log.lines().empty());
    }

    zv::test::LogCapture log;
    EXPECT_EQ(config.getStringAttribute("text", "d"), "hello");
    // An attribute that is present but empty is treated like a missing one, for strings as well as
    // for numbers.
    EXPECT_EQ(config.getStringAttribute("empty", "d"), "d");
    EXPECT_TRUE(log.contains("XmlConfig::getStringAttribute: No attribute \"empty\" found.", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Tools"));
    EXPECT_TRUE(log.contains("XmlConfig:"));
}

// No element is called other, so reset fails and the readers run without a cursor. They must
// return the defaults even though the document holds an n with a="1".
TEST(XmlConfigTest, AttributeReadersWithoutCursorGiveDefaults)
{
    XmlConfig config;
    config.parseXml("<n a=\"1\"/>");
    config.setBaseNode("other");
    config.reset();
    EXPECT_EQ(config.getIntegerAttribute("a", 5), 5);
    EXPECT_EQ(config.getDoubleAttribute("a", 0.5), 0.5);
    EXPECT_EQ(config.getStringAttribute("a", "x"), "x");
    EXPECT_TRUE(config.listAttributes().empty());
}

TEST(XmlConfigTest, EditingBuildsTheExpectedDocument)
{
    XmlConfig config;
    config.setBaseNode("root");
    // appendNode leaves the cursor on root. That makes last a sibling of first, and the attributes
    // set next belong to root.
    config.appendNode("first");
    config.appendNode("last");
    config.setAttribute("name", "value");
    config.setAttribute("count", "1");
    // Setting an existing attribute replaces its value in place: name is listed once and still
    // comes before count.
    config.setAttribute("name", "changed");
    EXPECT_EQ(config.listAttributes(), (std::vector<std::string>{"name", "count"}));

    config.enterFirstNode("last");
    // The new element goes in front of the one the cursor was on, which gives the printed order
    // first, middle, last.
    config.insertNode("middle");
    config.setAttribute("x", "y");
    config.deleteAttribute("x");
    EXPECT_TRUE(config.listAttributes().empty());
    config.enterParent();
    config.deleteAttribute("count");

    EXPECT_EQ(config.str(), "<root name=\"changed\">\n\t<first/>\n\t<middle/>\n\t<last/>\n</root>\n\n");

    // The return value is the number of elements removed, so the second call, with no middle left,
    // gives 0.
    EXPECT_EQ(config.deleteNode("middle"), 1);
    EXPECT_EQ(config.deleteNode("middle"), 0);
    config.enterFirstNode("first");
    // The search covers only siblings after the cursor. The cursor's own element, first, does not
    // count, while last is found and removed.
    EXPECT_EQ(config.deleteNextSibling("first"), 0);
    EXPECT_EQ(config.deleteNextSibling("last"), 1);
    config.pop();
    EXPECT_EQ(config.str(), "<root name=\"changed\">\n\t<first/>\n</root>\n\n");
}

// A copy starts on the base node, not at the position of its source: the original stands on b, but
// the copy reads version from config and remembers no node name.
TEST(XmlConfigTest, CopyHasItsOwnDocumentOnTheBaseNode)
{
    XmlConfig original;
    original.parseXml(SAMPLE);
    original.setBaseNode("config");
    original.reset().enterFirstNode("b");

    XmlConfig copy(original);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.getIntegerAttribute("version", 0), 3);
    EXPECT_EQ(copy.nodeName(), "");
    copy.setAttribute("version", "4");
    EXPECT_EQ(original.reset().getIntegerAttribute("version", 0), 3);
    // The lambda makes the same edit on the original, whose cursor the reset above has put back on
    // config. Equal text then shows that the copy lost nothing else.
    EXPECT_EQ(copy.str(), [&] {
        original.setAttribute("version", "4");
        return original.str();
    }());
}

TEST(XmlConfigTest, CopiesOfTextBetweenElementsKeepItExactly)
{
    // Printed with indentation, such text gained blanks with every copy.
    XmlConfig original;
    original.parseXml("<config><a/>  text\n between <b/></config>");
    const XmlConfig copy(original);
    const XmlConfig copyOfCopy(copy);
    EXPECT_EQ(copy.str(), original.str());
    EXPECT_EQ(copyOfCopy.str(), original.str());
}

TEST(XmlConfigTest, WriteThenReadGivesTheSameDocument)
{
    zv::test::TemporaryDir dir;
    XmlConfig config;
    config.setBaseNode("microscope");
    config.setAttribute("serial", "ZV-0042");
    config.appendNode("camera");
    config.enterFirstNode("camera");
    config.setAttribute("exposure", "0.0125");
    config.setAttribute("gain", "3");
    config.enterParent();
    config.appendNode("stage");

    const auto path = toBoost(dir / "microscope.xml");
    config.write(path);
    EXPECT_EQ(zv::test::readFile(dir / "microscope.xml"), config.str());

    XmlConfig read(path);
    // Loading from a file leaves no cursor, just as parseXml does, so the base name and a reset
    // must come before any read.
    EXPECT_FALSE(read);
    read.setBaseNode("microscope");
    read.reset();
    EXPECT_EQ(read.getStringAttribute("serial", ""), "ZV-0042");
    read.enterFirstNode("camera");
    // Exact comparison is fine although 0.0125 has no exact binary form: the text and the literal
    // are the same decimal number and round to the same nearest double.
    EXPECT_EQ(read.getDoubleAttribute("exposure", 0), 0.0125);
    EXPECT_EQ(read.getIntegerAttribute("gain", 0), 3);
    EXPECT_EQ(read.str(), config.str());
}

// If reading dropped line breaks, root and kind would merge into one name and reset would find no
// root element. The text also covers a carriage return with line feed between attributes and a
// break inside element text.
TEST(XmlConfigTest, FileIsReadWithItsLineBreaks)
{
    zv::test::TemporaryDir dir;
    // A line break is the only separator between the name and the first attribute.
    dir.writeFile("lines.xml", "<root\nkind=\"a\"\r\nsize=\"2\">first line\nsecond line</root>\n");
    XmlConfig config(toBoost(dir / "lines.xml"));
    config.setBaseNode("root");
    config.reset();
    ASSERT_TRUE(config);
    EXPECT_EQ(config.getStringAttribute("kind", ""), "a");
    EXPECT_EQ(config.getIntegerAttribute("size", 0), 2);
    EXPECT_THAT(config.str(), HasSubstr("first line\nsecond line"));
}

// The exception names the file and tells a failed open from a failed parse, while the log line for
// the parse carries the parser's own message.
TEST(XmlConfigTest, UnreadableFilesNameThemselves)
{
    zv::test::TemporaryDir dir;
    dir.writeFile("broken.xml", "<root><open></root>");
    const auto missing = toBoost(dir / "missing.xml");
    const auto broken = toBoost(dir / "broken.xml");

    zv::test::LogCapture log;
    EXPECT_EQ(messageOf([&] { XmlConfig config(missing); }), "Could not open " + missing.string());
    EXPECT_TRUE(log.contains("could not open file " + missing.string() + ".", spdlog::level::err));

    EXPECT_EQ(messageOf([&] { XmlConfig config(broken); }), "Could not parse " + broken.string());
    EXPECT_TRUE(log.contains("RapidXML exception: ", spdlog::level::err));
}

// A failed parse also discards what was loaded before: the old cursor and the base name are both
// gone.
TEST(XmlConfigTest, ParseErrorLeavesNoCursor)
{
    XmlConfig config;
    config.parseXml("<a/>");
    config.setBaseNode("a");
    config.reset();
    ASSERT_TRUE(config);
    zv::test::LogCapture log;
    EXPECT_EQ(messageOf([&] { config.parseXml("<a><b></a>"); }), "Could not parse XML text");
    EXPECT_FALSE(config);
    // The base-node name is cleared, so reset stands on the document node.
    EXPECT_TRUE(config.reset());
    // Neither the a of the earlier document nor the one from the rejected text can be reached.
    EXPECT_FALSE(config.enterFirstNode("a"));
}

// Opening tags take three characters each and all come first, so the first 3 * levels characters
// are a document that is never closed. For example, nested(2) is "<a><a></a></a>" and its first
// six characters are "<a><a>".
std::string nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

// The depth limit is 256 levels, so 257 is the smallest depth refused. The long hexadecimal
// reference is 2 to the power of 64, whose low 64 bits are zero, so it must be caught as an
// overflow and not only by a test for zero.
TEST(XmlConfigTest, HostileDocumentsAreParseErrors)
{
    // Each once crashed the process, lost text or was taken as well-formed.
    const struct
    {
        std::string name;
        std::string text;
    } cases[] = {
        {"nested 65000 levels, never closed", nested(65000).substr(0, 65000 * 3)},
        {"nested one level too deep", nested(257)},
        {"empty decimal reference", "<S>&#;</S>"},
        {"empty hexadecimal reference", "<S a=\"&#x;\"/>"},
        {"reference to zero", "<S>x&#0;y</S>"},
        {"reference that wraps to zero", "<S a='&#x10000000000000000;'/>"},
        {"empty closing tag", "<S></>"},
        {"closing tag of another name", "<S><T></S></T>"},
        {"closing tag of another case", "<S></s>"},
    };
    zv::test::TemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        XmlConfig config;
        EXPECT_EQ(messageOf([&] { config.parseXml(c.text); }), "Could not parse XML text");
        EXPECT_FALSE(config);
        // The same text goes through the file constructor too, which must refuse it as well but
        // name the path in its message.
        dir.writeFile("hostile.xml", c.text);
        const auto file = toBoost(dir / "hostile.xml");
        EXPECT_EQ(messageOf([&] { XmlConfig fromFile(file); }), "Could not parse " + file.string());
        EXPECT_TRUE(log.contains("RapidXML exception: ", spdlog::level::err));
    }
}

// The expected text also fixes what printing keeps. Comments, the document type, the declaration
// and instructions disappear, while CDATA stays. References become characters, so &#65; prints as
// A, and angle brackets in attribute values are escaped. "&amp;#0;" is an ampersand followed by
// plain text, not a reference to zero. The last case holds 300 opening tags in 900 characters,
// which would exceed the 256 levels if they counted.
TEST(XmlConfigTest, MarkupThatOnlyLooksHostileIsRead)
{
    // Closing tags inside comments, CDATA, attribute values and the document type do not count
    // as levels; references there or to other characters are kept.
    const struct
    {
        std::string name;
        std::string text;
        // Left empty where only successful parsing and copying matter, as for the deepest nesting.
        std::string printed;
    } cases[] = {
        {"deepest nesting allowed", nested(256), ""},
        {"references", "<S a=\"&#65;&#x42;\">&#67;&amp;#0;</S>", "<S a=\"AB\">C&amp;#0;</S>\n\n"},
        {"comment", "<S><!-- </S></S> &#; --></S>", "<S/>\n\n"},
        {"CDATA", "<S><![CDATA[</S>&#;]]></S>", "<S>\n\t<![CDATA[</S>&#;]]>\n</S>\n\n"},
        {"attribute values", "<S a='</S>' b=\"/>\"><T/></S>", "<S a=\"&lt;/S&gt;\" b=\"/&gt;\">\n\t<T/>\n</S>\n\n"},
        {"document type", "<!DOCTYPE S [<!ELEMENT S (#PCDATA)>]><S>x</S>", "<S>x</S>\n\n"},
        {"declaration", "<?xml version=\"1.0\"?><?pi </S>?><S/>", "<S/>\n\n"},
        {"instruction that starts with ?>", "<?>" + nested(300).substr(0, 900) + "?><S/>", "<S/>\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlConfig config;
        EXPECT_NO_THROW(config.parseXml(c.text));
        if (!c.printed.empty()) {
            EXPECT_EQ(config.str(), c.printed);
        }
        // Whatever parses must also survive a copy, including a document at the depth limit.
        const XmlConfig copy(config);
        EXPECT_EQ(copy.str(), config.str());
    }
}

TEST(XmlConfigTest, WriteFailuresAreReportedWithThePath)
{
    zv::test::TemporaryDir dir;
    XmlConfig config;
    config.setBaseNode("root");

    // The folders do not exist and write does not create them, so the open itself fails.
    const auto noFolder = toBoost(dir / "no" / "such" / "config.xml");
    zv::test::LogCapture log;
    const std::string openMessage = "XmlConfig::write: could not open output file \"" + noFolder.string() + "\".";
    EXPECT_EQ(messageOf([&] { config.write(noFolder); }), openMessage);
    EXPECT_TRUE(log.contains(openMessage, spdlog::level::err));

    // The device accepts the open and fails the write, whoever we are.
    const std::string writeMessage = "XmlConfig::write: could not write output file \"/dev/full\".";
    EXPECT_EQ(messageOf([&] { config.write("/dev/full"); }), writeMessage);
    EXPECT_TRUE(log.contains(writeMessage, spdlog::level::err));
}

// A writer stopped half-way must leave the previous configuration whole: killed outright, or
// refused by a file-size limit (which holds for root too). Both run in a child, where the limit
// stays.
TEST(XmlConfigTest, AnInterruptedWriteLeavesThePreviousFileWhole)
{
    struct Case
    {
        std::string name;
        // Handles SIGXFSZ, which the system sends when a write would pass the file-size limit.
        // Raising SIGKILL there ends the process in the middle of the write. Ignoring the signal
        // makes the system call fail instead, so write can report the error.
        void (*onLimit)(int);
        bool killed;
    };
    const std::vector<Case> cases = {
        {"killed mid-write", [](int) { std::raise(SIGKILL); }, true},
        {"short write", SIG_IGN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir dir;
        const std::string old = "<config version=\"1\"/>\n";
        const auto file = dir.writeFile("config.xml", old);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        const auto outcome = zv::test::runInChildProcess([&] {
            XmlConfig config;
            config.setBaseNode("config");
            // Each value is longer than 40 characters, so 2000 entries come to more than 80000
            // bytes, far above the limit of 16384, and the write is sure to be cut short.
            // enterParent returns to config, so that the next entry becomes a sibling and not a
            // child.
            for (int i = 0; i < 2000; ++i) {
                config.appendNode("entry");
                config.enterLastNode("entry");
                config.setAttribute("value", std::to_string(i) + " of a configuration that outgrows the limit");
                config.enterParent();
            }
            // Must be set before the write, since the default action of SIGXFSZ ends the process
            // and neither case would then be tested.
            std::signal(SIGXFSZ, c.onLimit);
            const rlimit limit{16 * 1024, 16 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
            const std::string expected =
                "XmlConfig::write: could not write output file \"" + toBoost(file).string() + "\".";
            // Exit code 0 means the expected error was thrown, 11 another result, and 10 above
            // that the limit could not be set. The killed case never gets this far.
            return messageOf([&] { config.write(toBoost(file)); }) == expected ? 0 : 11;
        });
        if (c.killed) {
            EXPECT_EQ(outcome.signal, SIGKILL) << outcome.output;
        } else {
            ASSERT_TRUE(outcome.exited) << outcome.output;
            EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        }
        // The target must not be truncated or written in place, or the old content would already
        // be lost when the write stops.
        EXPECT_EQ(zv::test::readFile(file), old);
        EXPECT_EQ(std::filesystem::status(file).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // config.xml must be the only entry. No partial file may stay beside it, even after
        // SIGKILL, when no cleanup code can run.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(XmlConfigTest, WriteReplacesTheFileAndKeepsItsPermissions)
{
    zv::test::TemporaryDir dir;
    // The old file is far longer than the new document, so any bytes left over from it would show
    // in the comparison.
    const auto file = dir.writeFile("config.xml", std::string(10000, ' ') + "<old/>");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                           | std::filesystem::perms::group_read);
    XmlConfig config;
    config.setBaseNode("config");
    config.write(toBoost(file));
    EXPECT_EQ(zv::test::readFile(file), config.str());
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read
                                                               | std::filesystem::perms::owner_write
                                                               | std::filesystem::perms::group_read);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}
