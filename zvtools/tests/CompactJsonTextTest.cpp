/*
 * Compares two ways of turning a property into JSON text: compactJsonText and propertyToByteArray
 * on one side, the document built by JsonSerializer on the other. A ScriptedProperty replays a
 * lambda of writer calls, so both sides can be fed the same calls and their results compared byte
 * for byte; the expected text is computed, not spelled out. The cases go from chosen edge values
 * through random trees and texts nested in texts to malformed UTF-8 and misuse of a list, where
 * the way of failing has to agree as well.
 */
#include "CompactJsonText.h"

#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <properties/Property.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zv {
namespace {

using Script = std::function<void(SerializationWriter&)>;

// A property whose own members are whatever its script writes: any key, any kind, any order.
class ScriptedProperty : public Property
{
public:
    explicit ScriptedProperty(Script script) : Property("scripted", "", "Scripted"), m_script(std::move(script)) {}

    // std::function has no equality, so identity stands in for it: a property equals only itself,
    // and even its clone compares as different.
    bool operator!=(const Property& other) const override { return this != &other; }
    // The clone copies the script but shares whatever the script captured by reference, so those
    // objects must outlive the clone too.
    std::shared_ptr<Property> clone() const override { return std::make_shared<ScriptedProperty>(m_script); }
    void validate() const override {}
    std::string str() const override { return "scripted"; }

private:
    // The script runs anew for each text made from the property. It must make the same calls every
    // time, or the two texts under comparison come from different input.
    void writeValues(SerializationWriter& writer) const override { m_script(writer); }

    Script m_script;
};

// The text of the document jsoncpp builds from the same writer calls.
std::string documentText(const Property& property)
{
    JsonSerializer serializer;
    serializer.serialize(property);
    return serializer.toByteArray().toStdString();
}

// For input that compactJsonText is expected to accept. A refusal is recorded with EXPECT_TRUE,
// since ASSERT_TRUE cannot be used in a function that returns a value, and the caller's comparison
// then still runs.
std::string compactText(const Property& property)
{
    std::string text;
    EXPECT_TRUE(compactJsonText(property, text));
    return text;
}

// One row of the table: a name shown when the row fails, and the writer calls that make up the
// property.
struct Case
{
    const char* what;
    Script script;
};

// Each row runs its script on both sides, once through compactJsonText directly and once through
// propertyToByteArray, so the public entry point is held to the same text.
TEST(CompactJsonTextTest, TheTextIsTheDocumentsToTheByte)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"integers",
         [](SerializationWriter& w) {
             w.writeInt("zero", 0);
             w.writeInt("minus", -1);
             w.writeInt("lowest", INT_MIN);
             w.writeInt("highest", INT_MAX);
         }},
        {"reals",
         [&](SerializationWriter& w) {
             // The values sit where number formatting changes or loses digits: signed zero, the
             // switch to exponents, the largest and smallest doubles, and non-finite values.
             // 9007199254740993 is 2^53 + 1, which a double cannot hold; it is rounded to
             // 9007199254740992 before it reaches the writer.
             const double reals[] = {0.0,
                                     -0.0,
                                     1.0,
                                     100.0,
                                     -3.0,
                                     0.1,
                                     1.0 / 3.0,
                                     1e16,
                                     1e17,
                                     1e21,
                                     1e-5,
                                     1e-4,
                                     1.5e300,
                                     DBL_MAX,
                                     DBL_MIN,
                                     5e-324,
                                     9007199254740993.0,
                                     123456789012345678.0,
                                     nan,
                                     inf,
                                     -inf,
                                     2.5,
                                     -1e-300};
             // The running number gives every value its own key, r0 to r22. Under one shared key
             // later values would be written over earlier ones.
             int i = 0;
             for (const double r : reals)
                 w.writeDouble("r" + std::to_string(i++), r);
         }},
        {"truths",
         [](SerializationWriter& w) {
             w.writeBool("yes", true);
             w.writeBool("no", false);
         }},
        {"strings to escape",
         [](SerializationWriter& w) {
             w.writeString("empty", "");
             w.writeString("quotes", "say \"hi\" \\ back/slash");
             std::string controls;
             // Covers 1 to 31. Zero is left to the "nul" member below, which needs an explicit
             // length.
             for (char c = 1; c < 0x20; ++c)
                 controls += c;
             controls += '\x7f';
             w.writeString("controls", controls);
             // The length 3 keeps the byte after the zero; built from the literal alone, the
             // string would end at "a".
             w.writeString("nul", std::string("a\0b", 3));
             w.writeString("accents", "d\xc3\xa9j\xc3\xa0 vu \xe2\x82\xac");
             // Limits of the two and three byte forms: U+FFFF, U+FFFE, U+E000, U+07FF and U+0080.
             w.writeString("plane edges", "\xef\xbf\xbf \xef\xbf\xbe \xee\x80\x80 \xdf\xbf \xc2\x80");
             w.writeString("astral", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xf0\x90\x80\x80");
         }},
        {"keys in byte order",
         [](SerializationWriter& w) {
             // Written out of order on purpose. A jsoncpp object holds its members sorted by key
             // bytes, so "A" comes before "_" and "_" before "a", and the compact text has to
             // arrive at that same order.
             for (const char* key : {"b", "a", "ab", "A", "_", "a b", "\xc3\xa9", "Z", "aa", "", "\"q\"", "\\"})
                 w.writeInt(key, 1);
             // This key and the next differ only from the zero byte on. A comparison that stops at
             // a zero, as strcmp does, would take them for one member.
             w.writeInt(std::string("k\0z", 3), 2);
             w.writeInt(std::string("k", 1), 3);
         }},
        {"members written again",
         [](SerializationWriter& w) {
             // From here on keys are written twice with a change of kind: number to text, list to
             // number, and truth to list. The result must hold what the document holds after the
             // same calls.
             w.writeInt("k", 1);
             w.writeString("k", "now text");
             w.writeString("type", "Renamed");
             w.serializeList("l");
             w.writeDouble("l", 2.0);
             w.writeBool("s", true);
             const auto next = w.serializeList("s");
             next()->writeInt("in", 1);
         }},
        {"lists",
         [](SerializationWriter& w) {
             w.serializeList("none");
             const auto empties = w.serializeList("empties");
             // Elements that are requested and never written to still have to show up in the list.
             empties();
             empties();
             const auto outer = w.serializeList("outer");
             for (int i = 0; i < 3; ++i) {
                 const auto element = outer();
                 element->writeInt("i", i);
                 const auto inner = element->serializeList("inner");
                 const auto deepest = inner();
                 deepest->serializeList("leaf")()->writeString("name", "x" + std::to_string(i));
                 // The outer element is written to again after lists were opened inside it, so its
                 // writer has to stay usable while deeper ones exist, and the new member must land
                 // in the outer element.
                 element->writeString("after", "written after its list");
             }
         }},
        {"a list made again takes the old sink's elements",
         [](SerializationWriter& w) {
             // The sink is kept across the second serializeList call for the same key and then
             // used once more.
             const auto old = w.serializeList("l");
             old()->writeInt("first", 1);
             w.serializeList("l");
             old()->writeInt("second", 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScriptedProperty property(c.script);
        EXPECT_EQ(compactText(property), documentText(property));
        EXPECT_EQ(propertyToByteArray(property).toStdString(), documentText(property));
    }
}

// Two thousand generated trees, compared text against text. They reach combinations of repeated
// keys, kinds and nesting that the table above does not spell out.
TEST(CompactJsonTextTest, RandomTreesGiveTheDocumentsText)
{
    // Random reals are random bit patterns: every exponent, subnormals, NaNs and infinities.
    std::mt19937_64 random(20270101);
    // Only ten keys for up to six members per object, so the same key is often written more than
    // once, and with a different kind.
    const std::vector<std::string> keys = {
        "a", "b", "ab", "value", "type", "\xc3\xa9t\xc3\xa9", "k\"", "", "\xf0\x9f\x98\x80", "Z9"};
    // A std::function, because the lambda calls itself through its own captured name.
    std::function<void(SerializationWriter&, int)> fill = [&](SerializationWriter& w, int depth) {
        const int members = static_cast<int>(random() % 7);
        for (int m = 0; m < members; ++m) {
            const std::string& key = keys[random() % keys.size()];
            // Lists are case 5 and can be drawn only at depths 0 to 2. Elements at depth 3 choose
            // from the five plain kinds, which is what ends the recursion.
            switch (random() % (depth < 3 ? 6 : 5)) {
            case 0:
                w.writeInt(key, static_cast<std::int32_t>(random()));
                break;
            case 1:
                w.writeDouble(key, std::bit_cast<double>(random()));
                break;
            case 2:
                // Short decimals between -1000000 and 999999 divided by 1 to 10^7, such as 123456
                // / 1000 = 123.456, which random bit patterns hardly ever produce. The remainder
                // is cast to a signed type before the subtraction, since an unsigned result would
                // wrap instead of going negative.
                w.writeDouble(key, static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000)
                                       / std::pow(10.0, static_cast<double>(random() % 8)));
                break;
            case 3:
                w.writeString(key, key + std::to_string(random() % 100) + "\n\t\xe2\x82\xac");
                break;
            case 4:
                w.writeBool(key, random() % 2 == 0);
                break;
            default: {
                const auto next = w.serializeList(key);
                const int elements = static_cast<int>(random() % 4);
                for (int e = 0; e < elements; ++e)
                    fill(*next(), depth + 1);
            }
            }
        }
    };
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t seed = random();
        const ScriptedProperty property([&fill, &random, seed](SerializationWriter& w) {
            // Reseeding at the start of each writing makes the script repeatable. Without it the
            // second text would continue the random sequence and describe another tree.
            random.seed(seed);
            fill(w, 0);
        });
        const std::string document = documentText(property);
        // ASSERT stops at the first tree that differs; with the fixed starting seed its number
        // finds the same tree again in the next run.
        ASSERT_EQ(compactText(property), document) << "tree " << i;
    }
}

TEST(CompactJsonTextTest, TextsWrittenWhileATextIsWrittenAreEachTheirOwn)
{
    // A property whose writing writes the text of another (itself writing a third) on the same
    // thread, between members of its own, then texts in a row on one thread: each is its
    // document's text, and none carries a member of another.
    const ScriptedProperty inner([](SerializationWriter& w) {
        w.writeInt("depth", 2);
        w.writeString("word", "inner");
    });
    const ScriptedProperty middle([&inner](SerializationWriter& w) {
        w.writeInt("depth", 1);
        // The inner text is embedded as a string value, so its quotes are escaped once more in the
        // middle text.
        w.writeString("nested", propertyToByteArray(inner).toStdString());
        w.writeBool("after", true);
    });
    const ScriptedProperty outer([&middle](SerializationWriter& w) {
        w.writeDouble("before", 0.25);
        const auto next = w.serializeList("list");
        // Here the nested text is written while an element of the outer list is still open.
        next()->writeString("nested", propertyToByteArray(middle).toStdString());
        w.writeString("last", "outer");
    });
    const std::string innerText = documentText(inner);
    const std::string middleText = documentText(middle);
    // Looks for the inner member in its escaped form, depth\":2, which proves that the nested text
    // really is inside. The middle property's own member has plain quotes and the value 1.
    EXPECT_NE(middleText.find("\"depth\\\":2"), std::string::npos) << middleText;
    // Repeated from the largest text to the smallest, so that anything left behind by an earlier
    // text on this thread would show up in a later one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(compactText(outer), documentText(outer));
        EXPECT_EQ(compactText(middle), middleText);
        EXPECT_EQ(compactText(inner), innerText);
    }
}

// For malformed text compactJsonText returns false. propertyToByteArray then still gives the
// document's text when the bad bytes are in a value, but throws RuntimeError when they are in a
// key.
TEST(CompactJsonTextTest, TextThatIsNotUtf8TakesTheDocumentsPath)
{
    // Malformed: lone continuation, overlong forms, surrogates, beyond U+10FFFF, cut short,
    // bytes that never begin a character. Well-formed edges beside them.
    const std::vector<std::string> malformed = {
        "\x80",         "\xc0\x80",         "\xc1\xbf",         "\xe0\x80\x80",     "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82",     "\xf0\x9f\x98",
        "\xff",         "\xc3\x28",         "\xe2\x28\xa1"};
    // U+D7FF and U+E000 enclose the surrogates, and U+FFFE and U+FDD0 are noncharacters, which are
    // nevertheless valid UTF-8. The last two are the ends of the four byte range.
    const std::vector<std::string> wellFormed = {"\xed\x9f\xbf", "\xee\x80\x80",     "\xef\xbf\xbe",
                                                 "\xef\xb7\x90", "\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80"};
    for (const auto& [texts, valid] : {std::pair{malformed, false}, std::pair{wellFormed, true}}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(testing::PrintToString(text));
            const test::LogCapture log;
            ASSERT_EQ(isValidUtf8(text), valid);
            // The letters around the text put an ordinary byte after a sequence that was cut
            // short: "\xe2\x82" is followed by "b" where a continuation byte is due.
            const ScriptedProperty value([&text](SerializationWriter& w) { w.writeString("s", "a" + text + "b"); });
            std::string out;
            EXPECT_EQ(compactJsonText(value, out), valid);
            EXPECT_EQ(propertyToByteArray(value).toStdString(), documentText(value));
            // Here the text ends the key, so a sequence cut short runs into the end of the string.
            // The key also sits in a list element, not at the top level.
            const ScriptedProperty key(
                [&text](SerializationWriter& w) { w.serializeList("l")()->writeInt("k" + text, 1); });
            EXPECT_EQ(compactJsonText(key, out), valid);
            if (valid)
                EXPECT_EQ(propertyToByteArray(key).toStdString(), documentText(key));
            else
                EXPECT_THROW(propertyToByteArray(key), RuntimeError);
        }
    }
}

// The sink is taken while "l" is a list and called after "l" has become a number. Both sides have
// to throw the same exception type, so callers need not know which of them did the work.
TEST(CompactJsonTextTest, AnElementOfWhatIsNoLongerAListFailsAsTheDocumentFails)
{
    const ScriptedProperty property([](SerializationWriter& w) {
        const auto next = w.serializeList("l");
        w.writeInt("l", 1);
        next();
    });
    std::string out;
    EXPECT_THROW(compactJsonText(property, out), Json::LogicError);
    EXPECT_THROW(documentText(property), Json::LogicError);
}

} // namespace
} // namespace zv
