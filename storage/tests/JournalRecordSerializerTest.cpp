/*
 * Pins the compact one-line form in which property trees are journaled. encode makes the record,
 * encodeInto appends it to a caller's string, and decode rebuilds the tree; the JSON form of the
 * same tree serves as the yardstick for what must come back. Malformed text raises InvalidArgument
 * with the byte where reading stopped, while writing into an already parsed record raises
 * LogicError.
 */
#include <storage/testing/VolArchiveFixtures.h>

#include "vol_files/impl/JournalRecordSerializer.h"
#include <storage/vol_files/index/AcquiredFile.h>

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::AcquiredFile;
using zv::storage::JournalRecordSerializer;
using Seconds = std::chrono::duration<double>;

// Gives one text for a whole tree, so two trees can be compared and a failure shows where they
// differ.
std::string jsonOf(const zv::Property& property)
{
    return zv::propertyToByteArray(property).toStdString();
}

// The file records an archive journals: each reads back as the same tree, the very one the JSON
// form gives, and is a file record again; the line is shorter than the JSON text.
TEST(JournalRecordSerializer, FileRecordsReadBackAsTheSameTree)
{
    const std::vector<AcquiredFile> files = {
        AcquiredFile("rivolume", "tiff16", "ri.tiff", AcquiredFile::RELATIVE,
                     zv::test::riVolume(Seconds(12.5)).annotations(), false),
        AcquiredFile("hologramstack", "tiff", "holo.tiff", AcquiredFile::RELATIVE,
                     zv::test::holoStack(Seconds(0.1 + 0.2)).annotations(), true),
        AcquiredFile("fluorescence", "tiff", "gfp.tiff", AcquiredFile::RELATIVE,
                     zv::test::fluoImage(Seconds(1.0 / 3.0), zv::FluoChannel::GFP).annotations(), false),
    };
    for (const AcquiredFile& file : files) {
        SCOPED_TRACE(file.path().value());
        const QByteArray record = JournalRecordSerializer::encode(file);
        EXPECT_FALSE(record.contains('\n'));
        // The product is formed before the integer division: for 900 bytes of JSON the record must
        // stay below 600.
        EXPECT_LT(record.size(), zv::propertyToByteArray(file).size() * 2 / 3);
        const auto back = JournalRecordSerializer::decode(record);
        ASSERT_TRUE(back);
        EXPECT_EQ(jsonOf(*back), jsonOf(file));
        EXPECT_TRUE(*back == *zv::byteArrayToProperty(zv::propertyToByteArray(file)));
        const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(back);
        ASSERT_TRUE(group);
        const AcquiredFile again(*group);
        EXPECT_EQ(again.path().value(), file.path().value());
        EXPECT_EQ(again.annotations().timepoint().value(), file.annotations().timepoint().value());
        // The same bytes after decoding, rebuilding the file record and encoding again show that
        // the trip neither loses nor reorders a member.
        EXPECT_EQ(JournalRecordSerializer::encode(again), record);
        // Appended after what the buffer holds, in the buffer's own room.
        std::string line = "add 1.5 ";
        // Room for the 8 bytes already in the line and a record of up to 4088 more. The string
        // then has no need to reallocate, and the unchanged data() below shows that the record was
        // written in place.
        line.reserve(4096);
        const char* const room = line.data();
        JournalRecordSerializer::encodeInto(file, line);
        EXPECT_EQ(line, "add 1.5 " + record.toStdString());
        EXPECT_EQ(line.data(), room);
    }
}

TEST(JournalRecordSerializer, ValuesAtTheEdgesReadBackExactly)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Covers the last digit of 0.1 + 0.2, the sign of zero, the smallest subnormal 5e-324, the
    // largest finite double and both infinities, for which JSON has no number.
    const std::vector<double> reals = {0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308, -inf, inf, 1e-300, -42.0};
    // Some texts look like the record's own syntax, such as a key code or brackets. The length 10
    // keeps the null byte: built from the literal alone, the string would end after "nul".
    const std::vector<std::string> texts = {
        "",       "a \"quoted\" \\ text\nover\r\nlines", "\xc3\xbc \xe2\x82\xac", "#t",
        "{[\"]}", std::string("nul\0inside", 10)};
    zv::GroupProperty::Children children;
    for (std::size_t i = 0; i < reals.size(); ++i)
        children.push_back(std::make_shared<zv::NumericProperty<double>>(reals[i], "r" + std::to_string(i), ""));
    children.push_back(std::make_shared<zv::NumericProperty<int>>(std::numeric_limits<int>::min() + 1, "low", "Low"));
    children.push_back(
        std::make_shared<zv::NumericProperty<int>>(7, "bounded", "", -3, std::numeric_limits<int>::max()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        children.push_back(
            std::make_shared<zv::SimpleProperty<std::string>>(texts[i], "t" + std::to_string(i), texts[i]));
    children.push_back(std::make_shared<zv::SimpleProperty<bool>>(true, "yes", ""));
    children.push_back(std::make_shared<zv::SimpleProperty<bool>>(false, "no", ""));
    children.push_back(std::make_shared<zv::GroupProperty>(zv::GroupProperty::Children(), "empty", "Empty"));
    const zv::GroupProperty group(children, "odd", "\"quoted\" line\nbreak");

    const QByteArray record = JournalRecordSerializer::encode(group);
    EXPECT_FALSE(record.contains('\n'));
    EXPECT_FALSE(record.contains('\r'));
    const auto back = std::dynamic_pointer_cast<zv::GroupProperty>(JournalRecordSerializer::decode(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(jsonOf(*back), jsonOf(group));
    EXPECT_TRUE(*back == group);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        SCOPED_TRACE(i);
        // The reals were added first, so child i holds reals[i] as long as the order is kept. The
        // cast throws if the child came back as another type.
        const auto& real = dynamic_cast<const zv::NumericProperty<double>&>(*back->value()[i]);
        // -0.0 == 0.0 is true, so the value check alone would miss a lost sign.
        EXPECT_EQ(std::signbit(real.value()), std::signbit(reals[i]));
        EXPECT_EQ(real.value(), reals[i]);
    }

    // A real that is not a number reads back as one, where the JSON form writes null.
    const zv::NumericProperty<double> nan(std::numeric_limits<double>::quiet_NaN(), "nan", "");
    const auto nanBack = JournalRecordSerializer::decode(JournalRecordSerializer::encode(nan));
    // NaN is unequal to itself, so an equality check would fail even on a correct result.
    EXPECT_TRUE(std::isnan(dynamic_cast<const zv::NumericProperty<double>&>(*nanBack).value()));
}

// The line of a small record, to the byte: lines written by earlier versions read back alike,
// and a writer made faster writes the same lines.
TEST(JournalRecordSerializer, ARecordIsWrittenInItsCompactForm)
{
    zv::GroupProperty::Children children;
    children.push_back(std::make_shared<zv::NumericProperty<int>>(-2147483647, "low", "Low"));
    // The lower bound shows in the line as #<i-3; while an upper bound equal to int's largest
    // value leaves no trace. The empty display name comes out as "Bounded", the name with a
    // capital first letter.
    children.push_back(std::make_shared<zv::NumericProperty<int>>(7, "bounded", "", -3, 2147483647));
    // 1e-7 becomes 1e-07, 1e16 becomes 1e+16, 100.0 becomes 100, and -0.0 keeps its sign as -0.
    for (const double real : {0.1 + 0.2, -0.0, 1e-7, 1e16, 123456789012.5, 100.0})
        children.push_back(std::make_shared<zv::NumericProperty<double>>(real, "r", ""));
    children.push_back(std::make_shared<zv::SimpleProperty<std::string>>("a \"b\" \\ c\r\n", "text", "x"));
    children.push_back(std::make_shared<zv::SimpleProperty<bool>>(true, "yes", ""));
    const zv::GroupProperty group(children, "g", "G");
    // Numbers end in a semicolon; texts and lists close with their own mark, and the truth letter
    // T needs none.
    EXPECT_EQ(JournalRecordSerializer::encode(group).toStdString(),
              R"({#ts"group"#ns"g"#ds"G"#v[{#ts"int"#ns"low"#ds"Low"#vi-2147483647;})"
              R"({#ts"int"#ns"bounded"#ds"Bounded"#vi7;#<i-3;})"
              R"({#ts"float"#ns"r"#ds"R"#vr0.30000000000000004;}{#ts"float"#ns"r"#ds"R"#vr-0;})"
              R"({#ts"float"#ns"r"#ds"R"#vr1e-07;}{#ts"float"#ns"r"#ds"R"#vr1e+16;})"
              R"({#ts"float"#ns"r"#ds"R"#vr123456789012.5;}{#ts"float"#ns"r"#ds"R"#vr100;})"
              R"({#ts"string"#ns"text"#ds"x"#vs"a \"b\" \\ c\r\n"}{#ts"bool"#ns"yes"#ds"Yes"#vT}]})");
}

TEST(JournalRecordSerializer, MalformedRecordsAreRefusedWithThePlaceOfTheFault)
{
    std::string deep;
    // Each round opens a node and a list with 4 characters. 64 levels fill bytes 0 to 255, so the
    // 65th brace stands at byte 256, the place the expected fault names.
    for (int i = 0; i < 65; ++i)
        deep += "{#v[";
    // Places count from 0. A number that cannot be converted is reported just past its semicolon:
    // in "{#vi1x;}" that is byte 7. A missing semicolon is reported where the number starts, byte
    // 4 of "{#vi12}". The JSON text fails at byte 7, its colon, since a quoted key is accepted and
    // a value kind must follow at once.
    const struct
    {
        const char* label;
        std::string record;
        std::string fault;
    } cases[] = {
        {"empty", "", "unexpected end at byte 0"},
        {"old JSON form", "{\"type\":\"group\"}", "unknown value kind at byte 7"},
        {"cut", "{#ts\"gro", "unterminated text at byte 8"},
        {"no closing brace", "{#ts\"group\"", "unexpected end at byte 11"},
        {"unknown key code", "{#x", "unknown key code at byte 3"},
        {"unknown escape", "{\"a\\q\"T}", "unknown escape at byte 5"},
        {"integer without end", "{#vi12}", "';' expected at byte 4"},
        {"integer too large", "{#vi99999999999;}", "malformed integer at byte 16"},
        {"integer with junk", "{#vi1x;}", "malformed integer at byte 7"},
        {"empty integer", "{#vi;}", "malformed integer at byte 5"},
        {"real out of range", "{#vr1e999;}", "malformed real at byte 10"},
        {"unknown kind", "{#vq}", "unknown value kind at byte 3"},
        {"list element not a node", "{#v[T]}", "'{' expected at byte 5"},
        {"text after the record", "{}{}", "text after the record at byte 2"},
        {"nested too deeply", deep, "records nested too deeply at byte 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>(
                      [&] { JournalRecordSerializer::decode(QByteArray::fromStdString(c.record)); }),
                  "Malformed journal record: " + c.fault);
    }
}

TEST(JournalRecordSerializer, MembersReadAsTheJsonFormReadsThem)
{
    // Numbers and truth values read as each other; a missing member reads as its empty value.
    const auto read = JournalRecordSerializer::decode("{#ts\"int\"#ns\"x\"#ds\"\"#vT#<r-2.9;#>i5;}");
    EXPECT_EQ(jsonOf(*read),
              jsonOf(*zv::byteArrayToProperty("{\"type\":\"int\",\"name\":\"x\",\"displayname\":\"\",\"value\":true,"
                                              "\"min\":-2.9,\"max\":5}")));
    const auto missing = JournalRecordSerializer::decode("{#ts\"string\"}");
    EXPECT_EQ(jsonOf(*missing), jsonOf(*zv::byteArrayToProperty("{\"type\":\"string\"}")));

    zv::test::LogCapture log;
    // A text is not converted, even one standing where a number is wanted. The message names the
    // member "value" although the record spells it #v.
    EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>(
                  [] { JournalRecordSerializer::decode("{#ts\"int\"#ns\"x\"#ds\"\"#vs\"seven\"}"); }),
              "Journal record member \"value\" is not a number");
    EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>([] { JournalRecordSerializer::decode("{#t[]}"); }),
              "Journal record member \"type\" is not a text");
}

} // namespace

namespace {

TEST(JournalRecordSerializer, AParsedRecordGivesItsTextBackAndTakesNoWrites)
{
    const QByteArray text = JournalRecordSerializer::encode(zv::SimpleProperty<std::string>("x", "label", "Label"));
    // Built from text, the object holds a finished record: serialize throws, and the text stays as
    // it was.
    JournalRecordSerializer parsed(text);
    EXPECT_EQ(parsed.toByteArray(), text);
    zv::test::LogCapture log;
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { parsed.serialize(zv::SimpleProperty<bool>(true, "b", "")); }),
              "A journal record was written out of order");
    EXPECT_EQ(parsed.toByteArray(), text);
}

} // namespace
