/*
 * Covers the conversion between configuration records and XML in both directions, for the current
 * format 11 and the older formats 7 and 10. A full record is written, compared with a golden
 * document, read back and written again, and Python's parser gives an independent reading. The
 * remaining tests feed small documents, built by fixture helpers around a stage element, to the
 * reader to fix its defaults, ordering rules and errors. Many cases need that stage element
 * because formats 10 and 11 refuse a document without axis currents.
 */
#include <devices/testing/ConfigurationFixture.h>

#include <devices/ConfigurationXml.h>

#include <definitions/stage/CoordinateSystem.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zv {
namespace {

using test::documentWith;
using test::expectLoggedThrow;
using test::LogCapture;
using test::stageElement;

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa". The part must not be empty, as that would match at each position.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

class ConfigurationXml : public test::ConfigurationFixture
{
};

TEST_F(ConfigurationXml, FullRecordRoundTripsAndPrintsTheGoldenDocument)
{
    const Configuration record = test::fullConfiguration();
    const std::string document = configToXml(record);
    // With the variable set to a path, the document is saved there before the comparison. The
    // temporary stream closes at the end of the statement, so if the path is the golden file
    // itself, the next line already reads the new content. Binary mode keeps line ends as written.
    if (const char* update = std::getenv("ZV_WRITE_GOLDEN"))
        std::ofstream(update, std::ios::binary) << document;
    EXPECT_EQ(document, test::readFile(test::goldenPath("configuration_format11.xml")));

    const Configuration back = configFromXml(document);
    test::expectSameConfiguration(back, record);
    // Writing the reread record again also catches a loss that the field comparison might not
    // cover.
    EXPECT_EQ(configToXml(back), document);
}

TEST_F(ConfigurationXml, PythonReadsTheWrittenDocument)
{
    const std::filesystem::path file = m_dir.writeFile("written.xml", configToXml(test::fullConfiguration()));
    // Attributes are printed as a list of pairs, so their order in the document is tested as well
    // as their values.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.tag, list(root.attrib.items()))\n"
        "print([c.tag for c in root])\n"
        "cal = root.find('calibration')\n"
        "print(len(cal.findall('PID')), len(cal.findall('MEMS')), len(cal.findall('searchVector')))\n"
        "print([p.attrib['m2'] for p in root.find('control/linopd')][:2])\n"
        "print(root.find('camera').attrib['type'], root.find('stage/coordinate_system').attrib)\n";
    const test::ChildOutcome outcome = test::runProgram({"/usr/bin/python3", "-c", script, file.string()});
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    // Numbers carry up to 17 significant digits, enough to restore a double exactly: 0.2 appears
    // as 0.20000000000000001, while 1.2 stays short because trailing zeros are dropped. The
    // version contains both kinds of quote, so Python prints it in single quotes with a backslash
    // before the inner one.
    EXPECT_EQ(outcome.output,
              "Morvane [('version', 'ZV10 <&\"\\'>'), ('serial', 'QB-00-11-22-33-44-55-66'), ('format', '11'), "
              "('configVersion', '7'), ('signature', '')]\n"
              "['camera', 'calibration', 'control', 'optics', 'autofocus', 'stage']\n"
              "6 6 2\n"
              "['0.20000000000000001,-2', '1.2,-2.2000000000000002']\n"
              "Cam & Co {'tilt': '0.001', 'roll': '-0.002', 'twist': '0.5', 'mm_x': '125', 'mm_y': '-62.5', "
              "'mm_z': '1.953125', 'wellplate_type': '96WP_6mm', 'incubator_type': 'NSW'}\n");
}

TEST_F(ConfigurationXml, Format7LeavesOutTheNewerKeys)
{
    const std::string document = configToLegacyXml(test::fullConfiguration(), ConfigFormat::Format7);
    EXPECT_NE(document.find("format=\"7\""), std::string::npos);
    EXPECT_NE(document.find(" px=\"5.8599999999999998e-06\" py=\"5.8599999999999998e-06\""), std::string::npos);
    // Four entries of each kind remain of the six that format 11 writes.
    EXPECT_EQ(count(document, "<PID "), 4u);
    EXPECT_EQ(count(document, "<MEMS "), 4u);
    // The punctuation in these strings matters: the autofocus element and the quoted name
    // "autofocus" are separate cases, and the space before opd3 keeps longer keys with that ending
    // from matching.
    for (const char* absent : {"signature=", "<stage", "<hardwareAutofocus", "<autofocus", "\"autofocus\"",
                               " opd3=", "<tm1Global", "<opd3Global", "armToPositionTimeoutMs", "opdLutFillMargin",
                               "shortFactor4Dish", "dynamicDacTuningTimeIntervalMsec"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(document.find(absent), std::string::npos);
    }

    const Configuration back = configFromLegacyXml(document, ConfigFormat::Format7);
    // Index 3 is the last entry that survives the four-entry limit. Index 4 was never written, so
    // it comes back with the default of a fresh record and not the value of the original.
    EXPECT_EQ(back.calibration.mems[3], test::fullConfiguration().calibration.mems[3]);
    EXPECT_EQ(back.calibration.mems[4], Configuration().calibration.mems[4]);
    // Format 7 has no stage element, so the currents read as zero and the two limits below fall
    // back to the reader's defaults.
    for (const AxisCurrents& axis : back.axisCurrents)
        EXPECT_EQ(axis, (AxisCurrents{0, 0, 0}));
    EXPECT_EQ(back.mmYMax, 2.0);
    EXPECT_EQ(back.mmZMax, 16.0);
}

TEST_F(ConfigurationXml, Format10WritesTheFormat11Document)
{
    const Configuration record = test::fullConfiguration();
    // Asking for format 10 gives the same text as format 11, including the format number inside
    // it.
    EXPECT_EQ(configToLegacyXml(record, ConfigFormat::Format10), configToXml(record));
    EXPECT_EQ(configFormatNumber(ConfigFormat::Format7), 7);
    EXPECT_EQ(configFormatNumber(ConfigFormat::Format10), 10);
    EXPECT_EQ(configFormatNumber(ConfigFormat::Format11), 11);
    // A value outside the enumerators maps to 11, the current format.
    EXPECT_EQ(configFormatNumber(static_cast<ConfigFormat>(9)), 11);
}

TEST_F(ConfigurationXml, IncompleteRecordsCannotBeWritten)
{
    // The writer throws when a required entry is absent instead of leaving out the key. One
    // missing focus offset or one incomplete table is enough.
    EXPECT_THROW(configToXml(Configuration()), std::out_of_range);

    Configuration noFocus = test::fullConfiguration();
    noFocus.focusFromRi.erase("TRITC");
    EXPECT_THROW(configToXml(noFocus), std::out_of_range);

    Configuration shortTable = test::fullConfiguration();
    // insert_or_assign replaces a table already stored under 3, where a plain insert would keep
    // the old one and the record would stay writable.
    shortTable.control.linopd.insert_or_assign(3, Interpolate2D(3));
    EXPECT_THROW(configToXml(shortTable), std::out_of_range);

    Configuration badEstimator = test::fullConfiguration();
    // An estimator outside the enumeration raises a LogicError, unlike the out_of_range of missing
    // entries.
    badEstimator.camera.fqEstimator = static_cast<FqEstimatorType>(5);
    expectLoggedThrow<LogicError>([&] { configToXml(badEstimator); }, "Unknown fringe quality estimator: \"5\".");
}

TEST_F(ConfigurationXml, WritingAStaleSignatureCopiesItWithAWarning)
{
    // The writer does not sign. It copies whatever value the record holds, and a mismatch costs a
    // warning, not an exception. An empty value, as in the second half, gives no such warning.
    Configuration record = test::fullConfiguration();
    record.signature.value = "c3RhbGU=";
    LogCapture log;
    const std::string document = configToXml(record);
    EXPECT_NE(document.find("signature=\"c3RhbGU=\""), std::string::npos);
    EXPECT_TRUE(log.contains("The copied signature does not match the written configuration", spdlog::level::warn));

    // Without this, the warning from the first write would still be found below.
    log.clear();
    configToXml(test::fullConfiguration());
    EXPECT_FALSE(log.contains("The copied signature"));
}

TEST_F(ConfigurationXml, ReaderRulesOfTheKeyTable)
{
    const std::string stage = stageElement();
    {
        SCOPED_TRACE("fourier order and flags");
        // Odd orders are stored one lower, so 7 becomes 6 and 5 becomes 4, while the even 8 is
        // kept.
        for (const auto& [written, stored] : {std::pair{7, 6}, {5, 4}, {8, 8}}) {
            const Configuration c = configFromXml(documentWith("<calibration fourierOrder=\"" + std::to_string(written)
                                                               + "\" opdDynamic=\"2\"/>" + stage));
            EXPECT_EQ(c.calibration.fourierOrder, stored);
            // A flag written as 2 counts as true, and flags missing from the element read as
            // false.
            EXPECT_TRUE(c.calibration.opdDynamic);
            EXPECT_FALSE(c.calibration.opd3);
            EXPECT_FALSE(c.calibration.dynamicDacTuning);
        }
    }
    {
        SCOPED_TRACE("search vectors sorted by arm position, equal ones in document order");
        // The norms number the elements in document order. The two at position 10 must come out as
        // 2 then 4, which needs a stable sort.
        const Configuration c = configFromXml(documentWith(
            "<calibration><searchVector armPos=\"30\" norm=\"1\"/><searchVector armPos=\"10\" norm=\"2\"/>"
            "<searchVector armPos=\"20\" norm=\"3\"/><searchVector armPos=\"10\" norm=\"4\"/></calibration>"
            + stage));
        ASSERT_EQ(c.calibration.searchVectors.size(), 4u);
        std::vector<std::pair<int, double>> order;
        for (const SearchVector& v : c.calibration.searchVectors)
            order.emplace_back(v.armPos, v.norm);
        EXPECT_EQ(order, (std::vector<std::pair<int, double>>{{10, 2}, {10, 4}, {20, 3}, {30, 1}}));
        // Neither attribute was in the document, so these are the reader's defaults for a search
        // vector.
        EXPECT_EQ(c.calibration.searchVectors[0].direction, Vec2D(1, 1));
        EXPECT_EQ(c.calibration.searchVectors[0].oscFreq, 314.0);
    }
    {
        SCOPED_TRACE("a table without its predecessors");
        // The number in the attribute name is the table's key, so m2 and m3 create tables 2 and 3
        // although there is no m1. Each row joins the step with the pair from the attribute: step
        // 5 and "1.5,2" give (5, 1.5, 2).
        const Configuration c = configFromXml(
            documentWith("<control><linopd><position step=\"5\" m2=\"1.5,2\" m3=\"\"/></linopd></control>" + stage));
        ASSERT_EQ(c.control.linopd.size(), 2u);
        EXPECT_EQ(c.control.linopd.at(2).rawValues(0), std::make_tuple(5.0, 1.5, 2.0));
        EXPECT_EQ(c.control.linopd.at(3).size(), 1u); // an empty value reads as "0,0"
        EXPECT_EQ(c.control.linopd.count(1), 0u);
    }
    {
        SCOPED_TRACE("stage defaults and focus offsets");
        const Configuration c = configFromXml(documentWith(stage));
        EXPECT_EQ(c.mmYMax, 2.0);
        EXPECT_EQ(c.mmZMax, 16.0);
        EXPECT_EQ(c.axisCurrents[1], (AxisCurrents{100, 100, 100}));
        // Offsets missing from the document are still filled in for five channels, and Cy5 is the
        // one whose default is not zero. The writer depends on such entries being present.
        EXPECT_EQ(c.focusFromRi,
                  (std::map<std::string, double>{{"WL", 0}, {"DAPI", 0}, {"FITC", 0}, {"TRITC", 0}, {"Cy5", 1}}));
        // Without a coordinate_system element the pointer stays null, so users of a record must
        // check it.
        EXPECT_EQ(c.coordinateSystem, nullptr);
        EXPECT_EQ(c.camera.fqEstimator, FqEstimatorType::Fourier);
        EXPECT_EQ(c.format, 11);
        EXPECT_EQ(c.configVersion, 3);
        EXPECT_EQ(c.serial, "S-1");
    }
    {
        SCOPED_TRACE("format 7 without stage");
        // The same document is rejected in formats 10 and 11 for its missing currents.
        const Configuration c = configFromLegacyXml(documentWith(""), ConfigFormat::Format7);
        for (const AxisCurrents& axis : c.axisCurrents)
            EXPECT_EQ(axis, (AxisCurrents{0, 0, 0}));
    }
}

TEST_F(ConfigurationXml, ReaderFailures)
{
    const std::string stage = stageElement();
    // Axes are counted from 1 in the messages. A current of -1 is treated as missing, whereas -2
    // is reported as below zero. Format 7 tolerates absent currents but still applies the range
    // limits, so 1001 fails there as well. Camera presets must have a known name and appear once;
    // a repeated, unknown or unnamed one gives the same message, with an empty name in the last
    // case.
    const struct
    {
        const char* what;
        std::string document;
        ConfigFormat format;
        std::string message;
    } runtimeErrors[] = {
        {"no stage", documentWith(""), ConfigFormat::Format11, "Missing current value axis1"},
        {"no stage, format 10", documentWith(""), ConfigFormat::Format10, "Missing current value axis1"},
        {"latency -1", documentWith(stageElement({{"axis2_current_latency", "-1"}})), ConfigFormat::Format11,
         "Missing current value axis2"},
        {"above the limit", documentWith(stageElement({{"axis1_current_dynamic", "1001"}})), ConfigFormat::Format11,
         "Current value axis1 is exceeding allowed one: 1000"},
        {"above the limit in format 7", documentWith(stageElement({{"axis3_current_static", "1001"}})),
         ConfigFormat::Format7, "Current value axis3 is exceeding allowed one: 1000"},
        {"negative", documentWith(stageElement({{"axis1_current_static", "-2"}})), ConfigFormat::Format7,
         "Current value axis1 is below allowed one: 0"},
        {"repeated preset",
         documentWith("<camera><setting name=\"acquisition\"/><setting name=\"acquisition\"/></camera>" + stage),
         ConfigFormat::Format11, "Invalid camera setting \"acquisition\"."},
        {"unknown preset", documentWith("<camera><setting name=\"night\"/></camera>" + stage), ConfigFormat::Format11,
         "Invalid camera setting \"night\"."},
        {"unnamed preset", documentWith("<camera><setting exposure=\"3\"/></camera>" + stage), ConfigFormat::Format11,
         "Invalid camera setting \"\"."},
    };
    for (const auto& c : runtimeErrors) {
        SCOPED_TRACE(c.what);
        // The legacy reader accepts Format11 too, so one call serves the whole table.
        expectLoggedThrow<RuntimeError>([&] { configFromLegacyXml(c.document, c.format); }, c.message);
    }

    expectLoggedThrow<LogicError>([&] { configFromXml(documentWith("<camera fqEstimator=\"sharpness\"/>" + stage)); },
                                  "Unknown fringe quality estimator: \"sharpness\".");
    // Ids index six entries counted from 0, so 6 is the first one past the end. The negative id
    // below must fail as well and not wrap round.
    EXPECT_THROW(configFromXml(documentWith("<calibration><MEMS id=\"6\"/></calibration>" + stage)), std::out_of_range);
    EXPECT_THROW(configFromXml(documentWith("<calibration><PID id=\"-1\"/></calibration>" + stage)), std::out_of_range);
    // What follows the m must be a number, since it selects the table.
    EXPECT_THROW(configFromXml(documentWith("<control><linopd><position mx=\"1,2\"/></linopd></control>" + stage)),
                 std::invalid_argument);
    // The incubator type is converted first.
    EXPECT_EQ(test::messageOf([&] {
                  // Both attributes are wrong here, so the message shows which conversion ran
                  // first.
                  configFromXml(documentWith(
                      stageElement({}, "<coordinate_system wellplate_type=\"96WP_7mm\" incubator_type=\"oven\"/>")));
              }),
              "Undefined incubator type: oven");
    // With a valid incubator type the conversion gets as far as the same bad plate, which is now
    // the one reported.
    EXPECT_EQ(test::messageOf([&] {
                  configFromXml(documentWith(
                      stageElement({}, "<coordinate_system wellplate_type=\"96WP_7mm\" incubator_type=\"NS\"/>")));
              }),
              "Undefined wellplate type: 96WP_7mm");
    // Malformed XML, here a camera element that is never closed, fails in parsing before any key
    // is read.
    EXPECT_THROW(configFromXml("<Morvane><camera></Morvane>"), std::runtime_error);
}

TEST_F(ConfigurationXml, EstimatorsAndMissingPresets)
{
    const std::string stage = stageElement();
    for (const auto& [name, type] : {std::pair{"fourier", FqEstimatorType::Fourier},
                                     {"histogram", FqEstimatorType::Histogram},
                                     {"minmax", FqEstimatorType::MinMax}}) {
        SCOPED_TRACE(name);
        LogCapture log;
        const Configuration c =
            configFromXml(documentWith(std::string("<camera fqEstimator=\"") + name + "\"/>" + stage));
        EXPECT_EQ(c.camera.fqEstimator, type);
        EXPECT_TRUE(log.contains(std::string("Morvane: Selected FQ estimator is ") + name, spdlog::level::debug));
    }

    LogCapture log;
    // Only one of the four presets is given. The other three keep their defaults, such as the
    // exposure of 21, and each is reported once.
    const Configuration c = configFromXml(
        documentWith("<camera><setting name=\"whitelight\" exposure=\"30000\" gain=\"0.25\"/></camera>" + stage));
    EXPECT_EQ(c.whiteLightSettings.exposure, 30000);
    EXPECT_EQ(c.whiteLightSettings.gain, 0.25);
    EXPECT_EQ(c.acquisitionSettings.exposure, 21);
    std::vector<std::string> missing;
    for (const LogCapture::Line& line : log.matching("found. Using default value."))
        if (line.level == spdlog::level::warn)
            missing.push_back(line.text.substr(line.text.find("No attribute")));
    // Comparing the whole list fixes the order of the warnings and shows that the whitelight
    // preset, which was given, is not among them.
    EXPECT_EQ(missing, (std::vector<std::string>{"No attribute \"acquisition\" found. Using default value.\r\n",
                                                 "No attribute \"autofocus\" found. Using default value.\r\n",
                                                 "No attribute \"calibration\" found. Using default value.\r\n"}));
}

} // namespace
} // namespace zv
