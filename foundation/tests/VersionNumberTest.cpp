#include <foundation/VersionNumber.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using zv::VersionNumber;

namespace {

std::string parseError(const std::string& text)
{
    try {
        VersionNumber::fromFullString(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

} // namespace

TEST(VersionNumberTest, ReadsEveryAcceptedTextForm)
{
    struct Case
    {
        std::string text;
        VersionNumber expected;
    };
    const std::vector<Case> cases = {
        {"1.2.3", {1, 2, 3, 0}},
        {"1.2.3b", {1, 2, 3, 0}},
        {"v1.2.3b", {1, 2, 3, 0}},
        {"v1.2.3", {1, 2, 3, 0}},
        {"v1.2.3.4", {1, 2, 3, 4}},
        {"1.2.3.4b", {1, 2, 3, 4}},
        {"01.002.3.04", {1, 2, 3, 4}},
        {"2.2.0.999999", {2, 2, 0, 999999}},
        {"2147483647.2147483647.2147483647.2147483647", {2147483647, 2147483647, 2147483647, 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VersionNumber::fromFullString(c.text), c.expected);
    }
}

TEST(VersionNumberTest, RejectsMalformedTextWithTheInvalidVersionMessage)
{
    const std::vector<std::string> texts = {
        "1.2",
        "1.2.3.4.5",
        "1.2.3.",
        "1.2.3.b",
        " 1.2.3",
        "1.2.3 ",
        "V1.2.3",
        "1.2.3-rc1",
        "",
        "1.2.3B",
        "-1.2.3",
        // Components above 2147483647 are the same parse error, never a conversion exception.
        "1.2.3000000000",
        "2147483648.0.0",
        "1.2.3.2147483648",
        "1.2.18446744073709551616",
        "99999999999999999999999999.0.0",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseError(text), "Invalid version number " + text);
    }
}

TEST(VersionNumberTest, VeryLongTextIsTheSameParseErrorWithoutExhaustingTheStack)
{
    // Outside input (a stored document's version): long digit runs once overflowed the stack.
    const std::string digits(200000, '9');
    const std::string zeros(200000, '0');
    const std::vector<std::string> texts = {"1.2." + digits, digits, "1.2.3." + digits + "x", "v" + zeros + "1.2",
                                            std::string(200000, '.')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 16));
        EXPECT_EQ(parseError(text), "Invalid version number " + text);
    }
    // Leading zeros were always read: a long run of them still gives the number.
    EXPECT_EQ(VersionNumber::fromFullString(zeros + "1.2.3"), VersionNumber(1, 2, 3, 0));
}

TEST(VersionNumberTest, ComponentAboveInt32RangeIsAParseErrorNotOutOfRange)
{
    try {
        VersionNumber::fromFullString("1.2.3000000000");
        FAIL() << "no exception";
    } catch (const std::out_of_range&) {
        FAIL() << "conversion exception escaped";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid version number 1.2.3000000000");
    }
}

TEST(VersionNumberTest, ConstructorKeepsFullSixtyFourBitComponents)
{
    const VersionNumber big(18446744073709551615ULL, 0, 0, 4294967296ULL);
    EXPECT_EQ(big.str(false), "18446744073709551615.0.0.4294967296");
    EXPECT_TRUE(big > VersionNumber(2147483647, 0, 0, 0));
}

TEST(VersionNumberTest, OrdersNumericallyComponentByComponent)
{
    struct Case
    {
        std::string smaller;
        std::string larger;
    };
    const std::vector<Case> cases = {
        {"1.9.0.0", "1.10.0.0"},     {"1.99.99.99", "2.0.0.0"}, {"1.2.3.0", "1.2.3.1"},
        {"1.2.3.999999", "1.2.4.0"}, {"0.0.0.0", "0.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.smaller + " < " + c.larger);
        const auto a = VersionNumber::fromFullString(c.smaller);
        const auto b = VersionNumber::fromFullString(c.larger);
        EXPECT_TRUE(a < b);
        EXPECT_TRUE(a <= b);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(b >= a);
        EXPECT_FALSE(b < a);
        EXPECT_FALSE(a == b);
        EXPECT_TRUE(a != b);
        EXPECT_TRUE(a <= a);
        EXPECT_TRUE(a >= a);
        EXPECT_FALSE(a < a);
    }
}

TEST(VersionNumberTest, EqualToComparesUpToTheGivenLevel)
{
    const VersionNumber a(1, 2, 3, 5);
    const VersionNumber b(1, 2, 3, 0);
    EXPECT_TRUE(a.equalTo(b, VersionNumber::Major));
    EXPECT_TRUE(a.equalTo(b, VersionNumber::Minor));
    EXPECT_TRUE(a.equalTo(b, VersionNumber::Patch));
    EXPECT_FALSE(a.equalTo(b, VersionNumber::Build));
    EXPECT_FALSE(a == b);

    const VersionNumber c(1, 7, 0, 0);
    EXPECT_TRUE(a.equalTo(c, VersionNumber::Major));
    EXPECT_FALSE(a.equalTo(c, VersionNumber::Minor));
    EXPECT_FALSE(VersionNumber(2, 2, 3, 5).equalTo(a, VersionNumber::Major));
}

TEST(VersionNumberTest, PrintsFullAndShortFormsThatReadBack)
{
    EXPECT_EQ(VersionNumber(0, 0, 0, 0).str(false), "0.0.0.0");
    EXPECT_EQ(VersionNumber(1, 2, 3, 4).str(true), "v1.2.3");
    EXPECT_EQ(VersionNumber::currentVersion.str(false), "2.2.0.999999");
    EXPECT_EQ(VersionNumber::firmwareVersion.str(true), "v1.6.141");
    EXPECT_EQ(VersionNumber::firmwareVersion, VersionNumber(1, 6, 141, 0));

    const VersionNumber v(10, 20, 30, 40);
    EXPECT_EQ(VersionNumber::fromFullString(v.str(false)), v);
    EXPECT_EQ(VersionNumber::fromFullString(v.str(true)), VersionNumber(10, 20, 30, 0));
    EXPECT_EQ(v.value(VersionNumber::Major), 10u);
    EXPECT_EQ(v.value(VersionNumber::Minor), 20u);
    EXPECT_EQ(v.value(VersionNumber::Patch), 30u);
    EXPECT_EQ(v.value(VersionNumber::Build), 40u);
}
