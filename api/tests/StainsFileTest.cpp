// The stains file: the writer's exact text, the reader's defaults, and what loading and saving
// do to the manager's stains and to the files.

#include "StainsManagerTestSupport.h"

#include "api/StainsFile.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::test {
namespace {

// The writer test compares this file byte for byte and the Python test parses it, so a change to
// it has to be matched in fixtureStains() and in the expected Python output.
const std::string FIXTURE = std::string(API_TEST_DATA_DIR) + "/stains_file.xml";

/// The two stains of the committed file, as the manager holds them before saving.
std::vector<Stainwise> fixtureStains()
{
    // A negative id, listed before the positive one. Both expected outputs rely on this ascending
    // order.
    Stainwise membrane = stainWithId(-3, "Membrane");
    // The last bound has more than six significant digits, so the file holds it as 0.0123457.
    membrane.stainRegion = {1.33, 1.36, 0.0, 0.0123456789};
    membrane.hardness = 1.0;
    membrane.color = StainColor(255, 0, 0);
    membrane.alpha = 0.5;
    membrane.isVisible = false;
    membrane.asBackground = true;
    membrane.riShift = -0.001;
    // The ampersand and the angle brackets have to be escaped in the XML attribute and come back
    // unchanged on reading.
    Stainwise nucleus = stainWithId(2, "Nucleus & <core>");
    // These values take the six-digit format through its forms: 1.3375125 is cut to 1.33751, while
    // 0.0000001 and 1234567.0 go to exponent notation, the latter as 1.23457e+06.
    nucleus.stainRegion = {1.3375125, 1.3375, 0.0000001, 1234567.0};
    nucleus.hardness = 0.5;
    nucleus.color = StainColor(18, 171, 15);
    nucleus.alpha = 0.25;
    nucleus.isVisible = true;
    nucleus.asBackground = false;
    // Six digits still fit without an exponent, so this is written as 100000. A million would
    // become 1e+06.
    nucleus.riShift = 100000.0;
    return {membrane, nucleus};
}

// Wraps ready-made stain elements in the document type and the root that the reader expects. The
// text goes in unescaped and unchecked, which lets a test pass broken markup, such as an element
// that is cut off before the closing root tag.
std::string stainsDocument(const std::string& stains)
{
    return "<!DOCTYPE Stains>\n<stains version=\"1\">\n" + stains + "</stains>\n";
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// directory and file names can repeat between tests.
class StainsFileTest : public StainsManagerTest
{
protected:
    TemporaryDir m_dir;
};

// The same bytes have to come out of both ways to the writer: through a manager that had the
// stains inserted one by one, and through the free function given the plain list.
TEST_F(StainsFileTest, TheWriterGivesTheCommittedTextByteForByte)
{
    InspectableStainsManager manager;
    for (const Stainwise& stain : fixtureStains()) {
        manager.insert_stain(stain);
    }
    EXPECT_EQ(manager.serialize_self(), readFile(FIXTURE));
    EXPECT_EQ(api::writeStainsDocument(fixtureStains()), readFile(FIXTURE));
}

TEST_F(StainsFileTest, AnIndependentReaderFindsTheStainsOfTheCommittedFile)
{
    // Python's DOM, not Qt's, reads what the writer wrote.
    const std::string script = R"(import sys, xml.dom.minidom as m
d = m.parse(sys.argv[1])
assert d.doctype.name == "Stains" and d.documentElement.tagName == "stains"
for s in d.getElementsByTagName("stain"):
    print(s.getAttribute("id"), s.getAttribute("name"), s.getElementsByTagName("gradNormMax")[0].firstChild.data))";
    // With -c the script is the program text, so the fixture's path arrives as sys.argv[1].
    const ChildOutcome outcome = runProgram({ZV_PYTHON, "-c", script, FIXTURE});
    // A failed assert in the script ends Python with a non-zero code. The child's output is added
    // to the failure message to show the reason.
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    // The script prints the text node itself and not a parsed number, so this also pins the
    // rounding to six digits. The name shows the entities decoded again.
    EXPECT_EQ(outcome.output, "-3 Membrane 0.0123457\n2 Nucleus & <core> 1.23457e+06\n");
}

TEST_F(StainsFileTest, AManagerWithoutStainsWritesAnEmptyRootAndLoadingItClearsTheStains)
{
    InspectableStainsManager empty;
    // Without stains the root is a single self-closing tag, but the document type and the comment
    // line are still written.
    EXPECT_EQ(empty.serialize_self(),
              "<!DOCTYPE Stains>\n<!--This file describe the stains-->\n<stains version=\"1\"/>\n");
    const QString path = QString::fromStdString((m_dir / "empty.stains").string());
    ASSERT_TRUE(empty.saveStains(path));

    InspectableStainsManager manager;
    // Gives the load something to clear. Without this stain the test could not tell clearing from
    // doing nothing.
    manager.insert_stain(stainWithId(1));
    SignalRecorder emitted(manager);
    EXPECT_TRUE(manager.loadStains(path));
    // The empty brackets mean no selected stain and an empty list. The comparison is exact, so
    // stainsChanged has to come twice and before stainsFileLoaded.
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"selectedStainChanged()", "stainsChanged()", "stainsChanged()",
                                                       "stainsFileLoaded"}));
    EXPECT_FALSE(manager.stainProperties(1));
}

TEST_F(StainsFileTest, ASavedFileLoadsBackWithSixDigitsHiddenHighIdsAndEscapedNames)
{
    InspectableStainsManager saved;
    std::vector<Stainwise> stains = fixtureStains();
    // XML parsers turn a raw tab or newline in an attribute into a space. The name survives the
    // round trip only if the writer emits them as character references.
    Stainwise high = stainWithId(8, "<&>\"\t\n'");
    high.isVisible = true; // as a file from elsewhere may hold it
    // More digits than the file keeps: 1.3612345678 comes back as 1.36123 and 0.012345678 as
    // 0.0123457.
    high.stainRegion = {1.3612345678, 1.3798765432, 0.012345678, 0.098765432};
    stains.push_back(high);
    for (const Stainwise& stain : stains) {
        saved.insert_stain(stain);
    }
    const QString path = QString::fromStdString((m_dir / "round.stains").string());
    ASSERT_TRUE(saved.saveStains(path));

    InspectableStainsManager loaded;
    SignalRecorder emitted(loaded);
    ASSERT_TRUE(loaded.loadStains(path));
    // Each stain is announced as selected in ascending id order, then one stainsChanged carries
    // the whole list. An emission of the list per stain would fail here.
    EXPECT_EQ(emitted.lines,
              (std::vector<std::string>{"selectedStainChanged(-3)", "selectedStainChanged(2)",
                                        "selectedStainChanged(8)", "stainsChanged(-3,2,8)", "stainsFileLoaded"}));
    // Taken by value, because the expected stain is changed below into what the file can hold.
    for (Stainwise expected : stains) {
        SCOPED_TRACE(expected.id);
        const Stainwise read = std::get<Stainwise>(*loaded.stainProperties(expected.id));
        // Formats the number with six significant digits as the writer does and parses it back.
        // The comparison below can then be exact instead of using a tolerance.
        const auto sixDigits = [](double value) { return std::stod(fmt::format("{:g}", value)); };
        expected.stainRegion = {sixDigits(expected.stainRegion.indexMin), sixDigits(expected.stainRegion.indexMax),
                                sixDigits(expected.stainRegion.gradNormMin),
                                sixDigits(expected.stainRegion.gradNormMax)};
        // Alpha and hardness are not rounded here, since the fixture's 0.5, 0.25 and 1 pass
        // through six digits unchanged.
        expected.riShift = sixDigits(expected.riShift);
        // Loading hides stains with ids from 7 up. Nucleus, id 2, stays visible, the stain with id
        // 8 was saved visible and comes back hidden, and Membrane was hidden from the start.
        expected.isVisible = expected.isVisible && expected.id < 7;
        EXPECT_EQ(read, expected);
    }
}

struct ReadCase
{
    // Names the case in a failure's trace. The test also compares it with "colour below a byte" to
    // decide whether a warning is due, so renaming that case means changing the comparison too.
    const char* what;
    std::string element;
    Stainwise expected;
};

// Builds what the reader gives for an element with no children: zero alpha and hardness, black,
// hidden. The region, the shift and the background flag keep what a default Stainwise holds. The
// edit then sets the fields that the case's XML does provide.
Stainwise expectedStain(int id, const std::string& name, const std::function<void(Stainwise&)>& edit = {})
{
    Stainwise stain = stainWithId(id, name);
    stain.alpha = 0.0;
    stain.hardness = 0.0;
    stain.color = StainColor(0, 0, 0);
    stain.isVisible = false;
    // Calling an empty std::function throws, and the cases without child values pass none.
    if (edit) {
        edit(stain);
    }
    return stain;
}

TEST_F(StainsFileTest, MissingAndMalformedValuesTakeTheDefaultsAndColoursAreClamped)
{
    // An absent value and an unusable one differ: no id gives 100 but "x" gives 0, and no name
    // gives "Cell" but an empty name stays empty. Visibility is read as a number, so "true" hides
    // the stain and 2 shows it. The element's own name does not matter, as <cell> is read like
    // <stain>.
    const std::vector<ReadCase> cases{
        {"no id", "<stain name=\"a\"/>", expectedStain(100, "a")},
        {"no name", "<stain id=\"3\"/>", expectedStain(3, "Cell")},
        {"empty name", "<stain id=\"3\" name=\"\"/>", expectedStain(3, "")},
        {"id not a number", "<stain id=\"x\" name=\"a\"/>", expectedStain(0, "a")},
        {"visibility true", "<stain id=\"1\" name=\"a\"><visibility>true</visibility></stain>", expectedStain(1, "a")},
        {"visibility 2", "<stain id=\"1\" name=\"a\"><visibility>2</visibility></stain>",
         expectedStain(1, "a", [](Stainwise& s) { s.isVisible = true; })},
        {"colour above a byte", "<stain id=\"1\" name=\"a\"><colorR>300</colorR></stain>",
         expectedStain(1, "a", [](Stainwise& s) { s.color.r = 255; })},
        {"colour below a byte", "<stain id=\"1\" name=\"a\"><colorG>-5</colorG><colorB>-1</colorB></stain>",
         expectedStain(1, "a", [](Stainwise& s) { s.color.g = 0; })},
        {"reals with blanks, any order, unknown children",
         "<stain id=\"1\" name=\"a\"><extra>9</extra><alpha> 0.25 </alpha><hardness>x</hardness>"
         "<indexMax>1.4</indexMax><indexMax>1.5</indexMax><riShift>1e-3</riShift></stain>",
         expectedStain(1, "a",
                       [](Stainwise& s) {
                           // The blanks around 0.25 are ignored. The hardness "x" in the same
                           // element is no number and falls back to 0, so it needs no edit.
                           s.alpha = 0.25;
                           // The element holds indexMax twice, 1.4 and then 1.5, and the first one
                           // counts.
                           s.stainRegion.indexMax = 1.4;
                           s.riShift = 0.001;
                       })},
        {"another element name", "<cell id=\"4\" name=\"b\"><asBackground>1</asBackground></cell>",
         expectedStain(4, "b", [](Stainwise& s) { s.asBackground = true; })},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const auto read = api::readStainsDocument(stainsDocument(c.element));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), 1u);
        // The result is keyed by id. With one entry, begin() finds it without knowing the id,
        // which differs between the cases.
        EXPECT_EQ(read->begin()->second, c.expected);
        // Red is 255 only where 300 was clamped. The negative colours clamp to 0, which equals the
        // default, so the expected stain cannot reveal that case and it is recognised by its name.
        const bool clamped = c.expected.color.r == 255 || std::string(c.what) == "colour below a byte";
        // Checks both directions: a clamped colour has to log a warning, and the other cases,
        // malformed numbers included, must not log this one.
        EXPECT_EQ(log.contains("is out of range; using", spdlog::level::warn), clamped);
    }
}

TEST_F(StainsFileTest, TheTextIsReadAsUtf8WhateverTheDocumentDeclares)
{
    // One head is the UTF-8 byte order mark, the other a declaration that names a different
    // encoding. Both have to stand at the very start of the document, hence before the document
    // type.
    for (const std::string& head :
         {std::string("\xef\xbb\xbf"), std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n")}) {
        const auto read =
            api::readStainsDocument(head + stainsDocument("<stain id=\"1\" name=\"Zellkern \xc3\xa4\"/>"));
        ASSERT_TRUE(read);
        // The two bytes are one letter in UTF-8. Had the declared ISO-8859-1 been followed, they
        // would have been read as two letters and the name would differ.
        EXPECT_EQ(read->at(1).name, "Zellkern \xc3\xa4");
    }
}

TEST_F(StainsFileTest, ALaterStainOfTheSameIdReplacesTheEarlierOneAndIsInsertedOnce)
{
    const QString path = QString::fromStdString(
        m_dir
            .writeFile("twice.stains",
                       stainsDocument("<stain id=\"5\" name=\"first\"/><stain id=\"5\" name=\"second\"/>"))
            .string());
    InspectableStainsManager manager;
    SignalRecorder emitted(manager);
    ASSERT_TRUE(manager.loadStains(path));
    // One selection for id 5 and not two: the duplicates are already merged when the stains are
    // inserted, so listeners do not see the first one.
    EXPECT_EQ(emitted.lines,
              (std::vector<std::string>{"selectedStainChanged(5)", "stainsChanged(5)", "stainsFileLoaded"}));
    EXPECT_EQ(std::get<Stainwise>(*manager.stainProperties(5)).name, "second");
}

TEST_F(StainsFileTest, CommentsAndInstructionsAmongTheStainsAreSkipped)
{
    const QString path = QString::fromStdString(
        m_dir
            .writeFile("commented.stains",
                       stainsDocument("<!-- first --><stain id=\"1\"/><?keep this?>text<stain id=\"2\"/><!-- end -->"))
            .string());
    // The second stain comes after a comment, a processing instruction and bare text, so finding
    // it shows that the reader goes on past each of them.
    InspectableStainsManager manager;
    ASSERT_TRUE(manager.loadStains(path));
    EXPECT_TRUE(manager.stainProperties(1));
    EXPECT_TRUE(manager.stainProperties(2));
}

TEST_F(StainsFileTest, AFileThatCannotBeReadKeepsTheStains)
{
    const auto write = [this](const std::string& name, const std::string& content) {
        return QString::fromStdString(m_dir.writeFile(name, content).string());
    };
    std::filesystem::create_directory(m_dir / "folder");
    const std::string big = (m_dir / "big.stains").string();
    {
        std::ofstream(big) << stainsDocument("<stain id=\"9\"/>");
    }
    // The document itself is valid. Growing the file pads it with zero bytes to one byte over the
    // limit, and the stream above has to be closed first so that its text is on disk.
    std::filesystem::resize_file(big, api::MAX_STAINS_FILE_BYTES + 1);
    // In the entity case b, c and d each repeat the one before 16 times, so one d holds 4096
    // copies of a and the name, with eight d, 32768. A small file would thus expand to a very long
    // attribute.
    const std::vector<std::pair<const char*, QString>> files{
        {"missing", QString::fromStdString((m_dir / "missing.stains").string())},
        {"a folder", QString::fromStdString((m_dir / "folder").string())},
        {"empty", write("empty.stains", "")},
        {"not XML", write("text.stains", "stains: 1, 2")},
        {"cut short", write("cut.stains", stainsDocument("<stain id=\"9\"><alpha>0.5</al"))},
        {"entities past the expansion limit",
         write("entities.stains",
               "<!DOCTYPE stains [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
               "<stains><stain id=\"9\" name=\"&d;&d;&d;&d;&d;&d;&d;&d;\"/></stains>")},
        {"larger than 16 MiB", QString::fromStdString(big)},
    };
    for (const auto& [what, path] : files) {
        SCOPED_TRACE(what);
        // A new manager for each file, so that one case's signals and stains cannot affect the
        // next.
        InspectableStainsManager manager;
        manager.insert_stain(stainWithId(1));
        SignalRecorder emitted(manager);
        LogCapture log;
        EXPECT_FALSE(manager.loadStains(path));
        // The only signal allowed. A selectedStainChanged or stainsChanged would mean that the
        // manager had begun to replace its stains.
        EXPECT_EQ(emitted.lines, std::vector<std::string>{"invalidStainsFile"});
        EXPECT_TRUE(manager.stainProperties(1));
        // Several of the broken files contain stain 9, so its absence shows that nothing was taken
        // over from the part before the error.
        EXPECT_FALSE(manager.stainProperties(9));
        // Passes if at least one of the two messages was logged, since a file that cannot be
        // opened or is too large and one that cannot be parsed may be reported differently.
        EXPECT_FALSE(log.matching("Cannot load stains").empty() && log.matching("not a well-formed").empty());
    }
}

TEST_F(StainsFileTest, LoadingBeforeAnyDataSourceReplacesTheStainsUnchecked)
{
    const QString path = QString::fromStdString(
        m_dir
            .writeFile("far.stains",
                       stainsDocument("<stain id=\"2\"><indexMin>2.5</indexMin><indexMax>2.6</indexMax></stain>"))
            .string());
    // No data source is set, so there is no RI range to compare with and even a region of 2.5 to
    // 2.6 is accepted. Stain 1 goes, because loading replaces the stains and does not merge them.
    InspectableStainsManager manager;
    manager.insert_stain(stainWithId(1));
    ASSERT_TRUE(manager.loadStains(path));
    EXPECT_FALSE(manager.stainProperties(1));
    EXPECT_TRUE(manager.stainProperties(2));
}

TEST_F(StainsFileTest, StainsOutsideTheVolumesRiRangeAreRefusedAndATouchingBoundIsAccepted)
{
    InspectableStainsManager manager;
    const auto providers = newProviders();
    manager.setDataSource(providers);
    bool canCreate = false;
    QObject::connect(&manager, &NewStainsManager::canCreateStainChanged, [&](bool can) { canCreate = can; });
    // Its RI runs from 1.33 to 1.40 by its record, which the gradient volume takes over.
    providers.first->setData(ballVolume(8, 16));
    // The gradient volume is computed on other threads. The loads below are checked against its
    // range, so they wait until the manager says that a stain can be created.
    ASSERT_TRUE(waitUntil([&] { return canCreate; }));
    manager.insert_stain(stainWithId(1));

    // The bounds are passed as text so that the file holds exactly the digits given.
    const auto region = [](const char* low, const char* high) {
        return fmt::format("<stain id=\"3\"><indexMin>{}</indexMin><indexMax>{}</indexMax></stain>", low, high);
    };
    const QString far =
        QString::fromStdString(m_dir.writeFile("far.stains", stainsDocument(region("1.41", "1.45"))).string());
    // Attached only now, so the signals from setting up the volume and from inserting stain 1 are
    // not in the list.
    SignalRecorder emitted(manager);
    EXPECT_FALSE(manager.loadStains(far));
    // A readable file that does not fit the volume gets its own signal and not invalidStainsFile,
    // and the stains stay as they are.
    EXPECT_EQ(emitted.lines, std::vector<std::string>{"stainsIncompatibilityRequestDeleteAll(false)"});
    EXPECT_TRUE(manager.stainProperties(1));

    const QString touching =
        QString::fromStdString(m_dir.writeFile("touching.stains", stainsDocument(region("1.40", "1.45"))).string());
    // The region starts exactly at the volume's maximum of 1.40. The ranges count as closed, so
    // one shared point is enough, and stain 3 replaces stain 1.
    EXPECT_TRUE(manager.loadStains(touching));
    EXPECT_FALSE(manager.stainProperties(1));
    EXPECT_TRUE(manager.stainProperties(3));
}

TEST_F(StainsFileTest, CompatibilityNeedsOneStainMeetingTheRange)
{
    InspectableStainsManager manager;
    const annotations::RIGradVol volume(riRecord(8, 1.33, 1.40), 0.0, 0.1, 0.0, 0.1);
    // Ends at 1.39, just below the first stain's 1.40, so the stain that touches the other volume
    // misses this one.
    const annotations::RIGradVol lower(riRecord(8, 1.30, 1.39), 0.0, 0.1, 0.0, 0.1);
    Stainwise stain = stainWithId(1);
    stain.stainRegion = {1.40, 1.45, 0.0, 1.0};
    Stainwise below = stainWithId(2);
    below.stainRegion = {1.20, 1.25, 0.0, 1.0};
    // An empty set of stains fits any volume, which lets a file without stains be loaded.
    EXPECT_TRUE(manager.check_stains_ri_compatibility({}, volume));
    EXPECT_TRUE(manager.check_stains_ri_compatibility({{1, stain}}, volume));
    EXPECT_FALSE(manager.check_stains_ri_compatibility({{1, stain}}, lower));
    // Misses on the other side: the region ends at 1.25, below the volume's 1.33.
    EXPECT_FALSE(manager.check_stains_ri_compatibility({{2, below}}, volume));
    // One stain that meets the range is enough, even though the other on its own was refused just
    // above.
    EXPECT_TRUE(manager.check_stains_ri_compatibility({{1, stain}, {2, below}}, volume));
}

TEST_F(StainsFileTest, AFailedSaveReportsItselfAndLeavesWhatWasThere)
{
    InspectableStainsManager manager;
    manager.insert_stain(stainWithId(1));
    SignalRecorder emitted(manager);
    LogCapture log;
    // The parent directory does not exist, and saving must not create it.
    EXPECT_FALSE(manager.saveStains(QString::fromStdString((m_dir / "missing" / "a.stains").string())));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
    std::filesystem::create_directory(m_dir / "folder");
    EXPECT_FALSE(manager.saveStains(QString::fromStdString((m_dir / "folder").string())));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "folder"));
    // One message for each of the two failed saves. The log and the return value are the only
    // reports, as no signal is emitted.
    EXPECT_EQ(log.matching("Could not save the stains to").size(), 2u);
    EXPECT_TRUE(emitted.lines.empty());
}

TEST_F(StainsFileTest, ASaveReplacesAnOlderFileWhole)
{
    // The old content is a run of one letter, so any part of it left in the file would break the
    // comparison with the new text.
    const std::filesystem::path path = m_dir.writeFile("old.stains", std::string(5000, 'x'));
    InspectableStainsManager manager;
    manager.insert_stain(stainWithId(1));
    ASSERT_TRUE(manager.saveStains(QString::fromStdString(path.string())));
    EXPECT_EQ(readFile(path), manager.serialize_self());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The listing has to hold the saved file alone, so a helper file left beside it by the save
    // would fail the test.
    EXPECT_EQ(names, std::vector<std::string>{"old.stains"});
}

} // namespace
} // namespace zv::test
