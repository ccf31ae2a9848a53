/*
 * Checks the address of a well: parsing names such as "B12", building the name again, validity,
 * ordering and storage. Letters map to x and numbers to y, both counted from zero, so "B12" is (1,
 * 11). A text that is no well name throws a LogicError, whereas a negative coordinate fails
 * validation when the address is built. A special coordinate marks an unset address, which can be
 * constructed but is not valid.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/stage/WellAddress.h>

#include <properties/ValidationError.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zv {
namespace {

using test::messageOf;

TEST(WellAddressTest, WellNamesParseToColumnAndRow)
{
    // The row is the number less one, so "Z100" gives y = 99. A leading zero makes no difference:
    // "A01" is the same well as "A1".
    const struct
    {
        std::string text;
        int x;
        int y;
    } cases[] = {{"A1", 0, 0}, {"B12", 1, 11}, {"A01", 0, 0}, {"H12", 7, 11}, {"Z100", 25, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const WellAddress address = wellAddressFromString(c.text);
        EXPECT_EQ(address.x().value(), c.x);
        EXPECT_EQ(address.y().value(), c.y);
        EXPECT_EQ(address.name(), "well_address");
        EXPECT_EQ(address.displayName(), "");
    }
}

TEST(WellAddressTest, TextThatIsNoWellNameIsLoggedAndRefused)
{
    // "AB12" matches letters-then-digits, but only one letter can name a column. Row 0 and a row
    // beyond the integer range are no wells either; a very long text is refused the same way.
    const std::vector<std::string> texts = {"a1",
                                            "1A",
                                            " A1",
                                            "A1 ",
                                            "",
                                            "A",
                                            "AB12",
                                            "A-1",
                                            "A+1",
                                            "A0",
                                            "A00",
                                            "A99999999999",
                                            "A2147483648",
                                            "A" + std::string(100000, '9'),
                                            "A" + std::string(100000, '0') + "1x"};
    for (const std::string& text : texts) {
        // Only the start of the text goes into the trace, since two of the texts have more than
        // 100000 characters.
        SCOPED_TRACE("'" + text.substr(0, 16) + "'");
        test::LogCapture log;
        // The exception and the log contain the text in full, however long it is.
        const std::string expected = "Cannot return a valid well address for " + text;
        EXPECT_EQ(messageOf<LogicError>([&] { wellAddressFromString(text); }), expected);
        // The logged line also carries the source position, which the exception message leaves
        // out.
        EXPECT_TRUE(log.contains("WellAddress:", spdlog::level::err));
        EXPECT_TRUE(log.contains(expected, spdlog::level::err));
    }
}

TEST(WellAddressTest, NegativeCoordinatesFailValidation)
{
    // The marker INVALID_COORD is accepted by this same constructor further down, so -1 cannot be
    // used in its place.
    EXPECT_THROW(WellAddress(-1, 0, ""), ValidationError);
    EXPECT_THROW(WellAddress(0, -1, ""), ValidationError);
}

TEST(WellAddressTest, LargestRowAndLeadingZerosAreRead)
{
    // The largest integer is still a valid row and gives 2147483646 after subtracting one. The
    // next number, 2147483648, is among the refused texts above.
    EXPECT_EQ(wellAddressFromString("Z2147483647").y().value(), 2147483646);
    // The value decides, not the length: 100000 zeros followed by 7 is row 7, so y = 6.
    EXPECT_EQ(wellAddressFromString("C" + std::string(100000, '0') + "7").y().value(), 6);
}

TEST(WellAddressTest, WellNameAndValidity)
{
    const int invalid = WellAddress::INVALID_COORD;
    const struct
    {
        int x;
        int y;
        std::string name;
        // One unset coordinate is enough to make the address invalid. Column 26 counts as valid
        // and is named by the character after 'Z', since the letter is computed by counting on
        // from 'A'.
        bool valid;
    } cases[] = {{0, 0, "A1", true},
                 {7, 11, "H12", true},
                 {25, 0, "Z1", true},
                 {26, 0, "[1", true},
                 {invalid, 0, "Invalid", false},
                 {0, invalid, "Invalid", false},
                 {invalid, invalid, "Invalid", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WellAddress address(c.x, c.y, "");
        EXPECT_EQ(address.wellName(), c.name);
        EXPECT_EQ(address.isValid(), c.valid);
    }
}

TEST(WellAddressTest, OrderedByColumnThenRowIgnoringNames)
{
    // The column decides first: A6 comes before B1 although its row is larger.
    EXPECT_TRUE(WellAddress(0, 5, "") < WellAddress(1, 0, ""));
    EXPECT_TRUE(WellAddress(1, 0, "") < WellAddress(1, 1, ""));
    // Neither address is less than the other, so to an ordered container they are the same well,
    // whatever their names.
    EXPECT_FALSE(WellAddress(1, 1, "a") < WellAddress(1, 1, "b"));
    EXPECT_FALSE(WellAddress(1, 1, "b") < WellAddress(1, 1, "a"));

    // Inserted as B1, A6, A2 and iterated as A2, A6, B1.
    const std::set<WellAddress> wells = {WellAddress(1, 0, ""), WellAddress(0, 5, ""), WellAddress(0, 1, "")};
    std::vector<std::string> names;
    for (const auto& well : wells)
        names.push_back(well.wellName());
    EXPECT_EQ(names, (std::vector<std::string>{"A2", "A6", "B1"}));
}

TEST(WellAddressTest, NameGivesDisplayNameUnlessEmpty)
{
    // An empty name selects the default "well_address" but leaves the display name empty. A given
    // name is used for both.
    const WellAddress unnamed(0, 0, "");
    EXPECT_EQ(unnamed.name(), "well_address");
    EXPECT_EQ(unnamed.displayName(), "");
    const WellAddress named(0, 0, "well");
    EXPECT_EQ(named.name(), "well");
    EXPECT_EQ(named.displayName(), "well");
}

TEST(WellAddressTest, ReadBackFromJsonAndCloned)
{
    const WellAddress address(3, 4, "well");
    const auto group = test::throughJson(address);
    ASSERT_TRUE(group);
    const WellAddress back(*group);
    EXPECT_TRUE(back == address);
    EXPECT_EQ(back.wellName(), "D5");

    const WellAddress unnamed(1, 1, "");
    // The empty display name must survive storage and not be replaced by the default name.
    const WellAddress unnamedBack(*test::throughJson(unnamed));
    EXPECT_TRUE(unnamedBack == unnamed);
    EXPECT_EQ(unnamedBack.displayName(), "");

    const auto clone = std::dynamic_pointer_cast<WellAddress>(address.clone());
    ASSERT_TRUE(clone);
    // The clone has its own coordinates, so setting x to 9 leaves the original at 3.
    clone->x().setValue(9);
    EXPECT_EQ(address.x().value(), 3);
}

} // namespace
} // namespace zv
