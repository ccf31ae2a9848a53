/*
 * Tests AnnotationIndex, a store of integer, float and string annotations with a set of fixed
 * names. The tests cover the guarded setters, the binary form and the XML form. Malformed binary
 * input is put together with the Binary helper, and expected failures are caught by annotErrorOf,
 * which hands back the thrown error code for comparison.
 */
#include <volcodec/AnnotationIndex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// Builds the binary form by hand: int32 values and length-prefixed texts.
class Binary
{
public:
    // Copies the value in the byte order of the machine. Returning the object lets a test write a
    // whole stream as one chain of calls.
    Binary& i32(std::int32_t value) { return raw(&value, 4); }
    Binary& f64(double value) { return raw(&value, 8); }
    // Writes the length in bytes before the characters, without a terminator: "k" becomes the
    // int32 value 1 and one byte.
    Binary& text(const std::string& value)
    {
        i32(static_cast<std::int32_t>(value.size()));
        m_bytes += value;
        return *this;
    }
    Binary& raw(const void* data, std::size_t size)
    {
        m_bytes.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string str() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Runs the action and returns the AnnotErr_t it throws. If nothing is thrown, the test is marked
// as failed and -1 is returned, so the comparison at the caller has a value. Exceptions of other
// types pass through.
template <class F>
AnnotErr_t annotErrorOf(F&& action)
{
    try {
        action();
    } catch (AnnotErr_t error) {
        return error;
    }
    ADD_FAILURE() << "no AnnotErr_t thrown";
    return static_cast<AnnotErr_t>(-1);
}

TEST(AnnotationIndexTest, NewIndexHoldsTheFixedNamesInGroupAndByteOrder)
{
    const AnnotationIndex index;
    std::vector<std::string> keys;
    index.keys(keys);
    // Six integers, eleven floats at positions 6 to 16 and four strings make 21. Within a group
    // the order is by byte, so capitals come first: "Z size" stands before "bandpass radius".
    ASSERT_EQ(keys.size(), 21u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string>{"X size", "Y size", "Z size", "bandpass radius", "hologram height",
                                        "hologram width"}));
    EXPECT_EQ(keys[6], "Shifted RI Value");
    EXPECT_EQ(keys[16], "wavelength");
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 17, keys.end()),
              (std::vector<std::string>{"Acquisition time", "Microscope", "Processing chain", "SARNIK version"}));
    EXPECT_EQ(index.annotString("Microscope"), "FF-FF-FF-FF-FF-FF-FF-FF");
    EXPECT_DOUBLE_EQ(index.annotFloat("mounting medium IOR"), 1.33);
    EXPECT_FALSE(index.changed());
}

TEST(AnnotationIndexTest, SettersGuardFixedNamesAndTypes)
{
    AnnotationIndex index;
    // setIntAnnot refuses a fixed name even when the type fits. "X resolution" is a float, and
    // there the type clash is reported instead.
    EXPECT_EQ(annotErrorOf([&] { index.setIntAnnot("X size", 5); }), ANNOT_ERR_FIXED_KEY);
    EXPECT_EQ(annotErrorOf([&] { index.setIntAnnot("X resolution", 1); }), ANNOT_ERR_TYPE_CLASH);
    EXPECT_EQ(index.annotInt("X size"), 512);
    EXPECT_FALSE(index.changed());

    // Both calls may write a fixed name. They differ in the changed flag: setFixedIntAnnot leaves
    // it alone, setAllIntAnnot raises it.
    index.setFixedIntAnnot("X size", 5);
    EXPECT_EQ(index.annotInt("X size"), 5);
    EXPECT_FALSE(index.changed());
    index.setAllIntAnnot("X size", 6);
    EXPECT_EQ(index.annotInt("X size"), 6);
    EXPECT_TRUE(index.changed());

    index.setStringAnnot("operator", "kim");
    // The setter that may write fixed names still cannot change the type of an existing entry.
    EXPECT_EQ(annotErrorOf([&] { index.setAllFloatAnnot("operator", 1.0); }), ANNOT_ERR_TYPE_CLASH);
    EXPECT_EQ(index.annotationType("operator"), ANNOT_STRING);
    EXPECT_EQ(index.annotationType("magnification"), ANNOT_FLOAT);
    EXPECT_EQ(annotErrorOf([&] { index.annotInt("nothing"); }), ANNOT_ERR_MISSING_KEY);
    EXPECT_EQ(annotErrorOf([&] { index.annotationType("nothing"); }), ANNOT_ERR_MISSING_KEY);
}

TEST(AnnotationIndexTest, BinaryFormRoundTripsAndStartsWithTheIntegerCount)
{
    AnnotationIndex written;
    written.setStringAnnot("empty", "");
    written.setFloatAnnot("gain", -0.125);
    std::stringstream stream;
    written.serialize(stream);
    const std::string bytes = stream.str();
    std::int32_t first = 0;
    std::memcpy(&first, bytes.data(), 4);
    // The stream starts with the number of integers. The two entries added above are a string and
    // a float, so the count stays at the six fixed names.
    EXPECT_EQ(first, 6);

    AnnotationIndex read;
    // This entry is not in the stream, so the map comparison below fails unless load drops what
    // the index held before.
    read.setIntAnnot("stale", 1);
    read.load(stream);
    EXPECT_EQ(read.annotInt(), written.annotInt());
    EXPECT_EQ(read.annotFloat(), written.annotFloat());
    EXPECT_EQ(read.annotString(), written.annotString());
    EXPECT_FALSE(read.changed());
}

TEST(AnnotationIndexTest, LoadKeepsDefaultsForNamesTheStreamLacks)
{
    // One integer, then a zero count for floats and another for strings; the sections come in this
    // order.
    std::stringstream stream(Binary().i32(1).text("X size").i32(7).i32(0).i32(0).str());
    AnnotationIndex index;
    index.load(stream);
    EXPECT_EQ(index.annotInt("X size"), 7);
    // "Y size" is missing from the stream, yet lookup by name still finds its default, and the key
    // list below names it too.
    EXPECT_EQ(index.annotInt("Y size"), 512);
    std::vector<std::string> keys;
    index.intKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"X size", "Y size", "Z size", "bandpass radius", "hologram height",
                                              "hologram width"}));
}

TEST(AnnotationIndexTest, LoadRefusesMalformedStreams)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        AnnotErr_t error;
    };
    // Each row breaks one rule. Counts and lengths of 10001 are over the limit, and a length of -4
    // is reported in the same way. The truncated rows promise more than they hold: a key of 6
    // bytes with 3 present, or an int32 with 2 of its 4 bytes. The last row uses "k" as an integer
    // and again as a float.
    const std::vector<Case> cases{
        {"count above the limit", Binary().i32(10001).str(), ANNOT_ERR_TOO_LARGE},
        {"key length above the limit", Binary().i32(1).i32(10001).str(), ANNOT_ERR_TOO_LARGE},
        {"negative key length", Binary().i32(1).i32(-4).str(), ANNOT_ERR_TOO_LARGE},
        {"value length above the limit", Binary().i32(0).i32(0).i32(1).text("k").i32(20000).str(), ANNOT_ERR_TOO_LARGE},
        {"ends inside a key", Binary().i32(1).i32(6).raw("X s", 3).str(), ANNOT_ERR_BAD_STREAM},
        {"ends inside a value", Binary().i32(1).text("X size").raw("\1\0", 2).str(), ANNOT_ERR_BAD_STREAM},
        {"ends before the float section", Binary().i32(0).str(), ANNOT_ERR_BAD_STREAM},
        {"empty", std::string(), ANNOT_ERR_BAD_STREAM},
        {"key under two types", Binary().i32(1).text("k").i32(1).i32(1).text("k").f64(1).str(), ANNOT_ERR_TYPE_CLASH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringstream stream(c.bytes);
        // A fresh index for each row keeps a partly loaded one from affecting the next.
        AnnotationIndex index;
        EXPECT_EQ(annotErrorOf([&] { index.load(stream); }), c.error);
    }
}

TEST(AnnotationIndexTest, LoadAcceptsAnEmptyKeyAndKeepsTextUpToAZeroByte)
{
    // The texts with a zero byte are built with an explicit length, because a plain literal would
    // stop at the zero. "name\0tail" has 4 + 1 + 4 = 9 bytes, and all 9 are counted in the length
    // prefix.
    std::stringstream stream(Binary()
                                 .i32(1)
                                 .text("")
                                 .i32(3)
                                 .i32(-2)
                                 .i32(1)
                                 .text(std::string("name\0tail", 9))
                                 .text(std::string("va\0lue", 6))
                                 .str());
    AnnotationIndex index;
    index.load(stream);
    EXPECT_EQ(index.annotInt(""), 3);
    // The stream is read past the zero byte by its full length, but key and value are both cut
    // there.
    EXPECT_EQ(index.annotString("name"), "va");
    // The map shows just what the stream held. Defaults are found through lookup by name, not
    // here.
    EXPECT_TRUE(index.annotFloat().empty());
}

TEST(AnnotationIndexTest, LoadOfAFailedStreamIsABadStream)
{
    std::stringstream stream;
    // The stream is already failed before load starts, so the error cannot come from its contents.
    stream.setstate(std::ios::failbit);
    AnnotationIndex index;
    EXPECT_EQ(annotErrorOf([&] { index.load(stream); }), ANNOT_ERR_BAD_STREAM);
}

TEST(AnnotationIndexTest, XmlTextIsTabIndentedWithEmptyGroupsClosed)
{
    // Holds a single integer, which leaves the other two groups empty.
    std::stringstream stream(Binary().i32(1).text("X size").i32(512).i32(0).i32(0).str());
    AnnotationIndex index;
    index.load(stream);
    // Spaces in a name become underscores, as an element name cannot contain them. Defaults
    // missing from the stream are not written, and the text ends with an extra empty line.
    EXPECT_EQ(index.toXml(), "<AnnotationIndex>\n"
                             "\t<Integer>\n"
                             "\t\t<X_size>512</X_size>\n"
                             "\t</Integer>\n"
                             "\t<Float/>\n"
                             "\t<String/>\n"
                             "</AnnotationIndex>\n"
                             "\n");
}

TEST(AnnotationIndexTest, XmlTextFormatsDoublesAndEscapesStrings)
{
    std::stringstream stream(Binary()
                                 .i32(0)
                                 .i32(3)
                                 .text("X resolution")
                                 .f64(1.8333333333333333e-07)
                                 .text("bandpass center x")
                                 .f64(205.0)
                                 .text("mounting medium IOR")
                                 .f64(1.33)
                                 .i32(2)
                                 .text("empty")
                                 .text("")
                                 .text("note")
                                 .text("a<b & 'c' \"d\">")
                                 .str());
    AnnotationIndex index;
    index.load(stream);
    // Doubles are written with up to ten significant digits and no trailing zeros:
    // 1.8333333333333333e-07 becomes 1.833333333e-07, and 205.0 becomes 205. All five XML special
    // characters are escaped, and an empty string gives a closed element.
    EXPECT_EQ(index.toXml(), "<AnnotationIndex>\n"
                             "\t<Integer/>\n"
                             "\t<Float>\n"
                             "\t\t<X_resolution>1.833333333e-07</X_resolution>\n"
                             "\t\t<bandpass_center_x>205</bandpass_center_x>\n"
                             "\t\t<mounting_medium_IOR>1.33</mounting_medium_IOR>\n"
                             "\t</Float>\n"
                             "\t<String>\n"
                             "\t\t<empty/>\n"
                             "\t\t<note>a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;</note>\n"
                             "\t</String>\n"
                             "</AnnotationIndex>\n"
                             "\n");
}

TEST(AnnotationIndexTest, XmlRoundTripRoundsDoublesToTenDigits)
{
    AnnotationIndex written;
    written.setIntAnnot("frame_count", 12);
    written.setStringAnnot("operator", "kim & lee");
    AnnotationIndex read;
    read.fromXml(written.toXml());
    // Reading turns underscores into spaces, so a name that had an underscore from the start comes
    // back changed: "frame_count" is found as "frame count".
    EXPECT_EQ(read.annotInt("frame count"), 12);
    EXPECT_EQ(read.annotString("operator"), "kim & lee");
    EXPECT_EQ(read.annotString("SARNIK version"), "1.0.0");
    // Compared exactly, because the digits beyond the tenth are lost in the text.
    EXPECT_EQ(read.annotFloat("X resolution"), 1.833333333e-07);
    EXPECT_EQ(read.annotFloat("mounting medium IOR"), 1.33);
    EXPECT_EQ(read.annotInt("hologram width"), 1024);
}

TEST(AnnotationIndexTest, FromXmlMergesGroupByGroupUntilOneIsMissing)
{
    struct Case
    {
        const char* name;
        std::string xml;
        bool hasInt;
        bool hasFloat;
        bool hasString;
    };
    // Deep enough to overflow the stack of a recursive parser.
    std::string deep = "<AnnotationIndex><Integer><n>1</n></Integer>";
    // The elements are never closed. The valid integer group in front must not be merged either,
    // which shows that nothing is stored before the whole text has been parsed.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Groups are merged in the order integer, float, string, and the first missing one ends the
    // merge. Without the float group the string "s" is therefore not stored although it is
    // present, and without the integer group nothing is. A float that does not convert stops the
    // merge in the same way, with the integers kept.
    const std::vector<Case> cases{
        {"all groups",
         "<AnnotationIndex><Integer><n>1</n></Integer><Float><f>2.5</f></Float><String><s>t</s></String>"
         "</AnnotationIndex>",
         true, true, true},
        {"no integer group", "<AnnotationIndex><Float><f>2.5</f></Float><String><s>t</s></String></AnnotationIndex>",
         false, false, false},
        {"no float group", "<AnnotationIndex><Integer><n>1</n></Integer><String><s>t</s></String></AnnotationIndex>",
         true, false, false},
        {"root of another name", "<Annotations><Integer><n>1</n></Integer></Annotations>", false, false, false},
        {"not xml", "<<< not xml", false, false, false},
        {"nested too deeply", deep, false, false, false},
        {"float that does not convert",
         "<AnnotationIndex><Integer><n>1</n></Integer><Float><f>x</f></Float><String><s>t</s></String>"
         "</AnnotationIndex>",
         true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnnotationIndex index;
        index.fromXml(c.xml);
        EXPECT_EQ(index.annotInt().count("n"), c.hasInt ? 1u : 0u);
        EXPECT_EQ(index.annotFloat().count("f"), c.hasFloat ? 1u : 0u);
        EXPECT_EQ(index.annotString().count("s"), c.hasString ? 1u : 0u);
        // Six fixed integers, plus "n" if it was merged.
        EXPECT_EQ(index.annotInt().size(), c.hasInt ? 7u : 6u);
    }
}

TEST(AnnotationIndexTest, FromXmlKeepsCurrentEntriesAndStoresFixedNamesSilently)
{
    AnnotationIndex index;
    index.setIntAnnot("kept", 3);
    // Resets the flag after the setter, so the last check of this test sees only what fromXml
    // does.
    index.setChanged(false);
    index.fromXml("<AnnotationIndex><Integer><X_size>64</X_size></Integer></AnnotationIndex>");
    EXPECT_EQ(index.annotInt("kept"), 3);
    // X_size maps to a fixed name. fromXml may overwrite it, unlike setIntAnnot, and does so
    // without raising the changed flag.
    EXPECT_EQ(index.annotInt("X size"), 64);
    EXPECT_FALSE(index.changed());
}

TEST(AnnotationIndexTest, FromXmlPassesATypeClashToTheCaller)
{
    AnnotationIndex index;
    index.setStringAnnot("k", "text");
    // Unreadable XML is ignored without an exception, but a name that already exists with another
    // type is reported by a throw.
    EXPECT_EQ(annotErrorOf([&] { index.fromXml("<AnnotationIndex><Integer><k>1</k></Integer></AnnotationIndex>"); }),
              ANNOT_ERR_TYPE_CLASH);
}

} // namespace
