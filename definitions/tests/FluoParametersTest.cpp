/*
 * Checks the per-channel imaging record and the list that holds several of them. The record is a
 * group with a fixed order of children, and its limits apply both to constructor arguments and to
 * values read from a stored group. Several tests copy a valid record into a plain GroupProperty,
 * change or drop a child there, and construct a FluoParameters from the result. That detour lets
 * them present data that the record's own constructor would refuse. Copies, assignments and clones
 * must share no children with their source.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/fluo/FluoParameters.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using Seconds = FluoParameters::Seconds;
using test::messageOf;

// Supplies in-range defaults, so a test names only the value it is about. Exposure is in seconds
// and focus in micrometres; fire each is fixed at 1.
FluoParameters parameters(FluoChannel channel = FluoChannel::GFP, double exposure = 0.1, int gain = 50,
                          int intensity = 60, double focusUm = 0.0, const std::string& displayName = "")
{
    return FluoParameters(channel, 1, Seconds(exposure), gain, intensity, DistanceMicrometres(focusUm), displayName);
}

/// The children of a record, without those named in left.
GroupProperty without(const GroupProperty& record, const std::vector<std::string>& left)
{
    // The remaining children are cloned, so the result shares nothing with the record. Name and
    // display name are kept, which leaves the dropped children as the only difference.
    GroupProperty::Children children;
    for (const auto& child : record.value())
        if (std::find(left.begin(), left.end(), child->name()) == left.end())
            children.push_back(child->clone());
    return GroupProperty(children, record.name(), record.displayName());
}

// The order is part of the contract: tests below replace children by position, channel at index 0
// and gain at index 3. Inserting a child ahead of them would make those tests overwrite the wrong
// one.
TEST(FluoParametersTest, ChildrenInFixedOrderWithTheirLimits)
{
    const FluoParameters p = parameters();
    std::vector<std::string> keys;
    for (const auto& child : p.value())
        keys.push_back(child->name());
    EXPECT_EQ(keys, (std::vector<std::string>{"channel", "exposure", "fire_each", "gain", "intensity", "focus_ri_dz"}));
    EXPECT_EQ(p.name(), "fluo_parameters");
    EXPECT_EQ(FluoParameters::prop_key(), "fluo_parameters");
    EXPECT_EQ(p.channel().value(), "GFP");
    EXPECT_EQ(p.exposure().displayName(), "Exposure");
    // The hint concerns display alone. The value itself is in seconds, so the default exposure of
    // 0.1 is 100 ms.
    EXPECT_EQ(p.exposure().displayHint(), "ms");
    EXPECT_EQ(p.fireEach().displayName(), "Fire each");
    EXPECT_EQ(p.gain().max(), 100);
    EXPECT_EQ(p.fluoChannel(), FluoChannel::GFP);
}

// Each row moves one value to or past a limit and keeps the others in range, so a refusal can be
// pinned on that value. The limits are inclusive: 0.001 to 10 s for exposure, 0 to 100 for gain
// and intensity. Fire each may be 0 but not negative.
TEST(FluoParametersTest, LimitsOfExposureGainIntensityAndFireEach)
{
    const struct
    {
        const char* what;
        double exposure;
        int gain;
        int intensity;
        int fireEach;
        bool accepted;
    } cases[] = {{"exposure 1 ms", 0.001, 50, 50, 1, true},
                 {"exposure 10 s", 10.0, 50, 50, 1, true},
                 {"exposure 0.5 ms", 0.0005, 50, 50, 1, false},
                 {"exposure 10.5 s", 10.5, 50, 50, 1, false},
                 {"gain 0", 0.1, 0, 50, 1, true},
                 {"gain 100", 0.1, 100, 50, 1, true},
                 {"gain 101", 0.1, 101, 50, 1, false},
                 {"intensity 0", 0.1, 50, 0, 1, true},
                 {"intensity 100", 0.1, 50, 100, 1, true},
                 {"intensity 101", 0.1, 50, 101, 1, false},
                 {"fire each 0", 0.1, 50, 50, 0, true},
                 {"fire each -1", 0.1, 50, 50, -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a temporary and discards it, as only the constructor's checks matter. Wrapping it
        // in a lambda lets both branches below run the same construction.
        const auto build = [&] {
            FluoParameters(FluoChannel::DAPI, c.fireEach, Seconds(c.exposure), c.gain, c.intensity,
                           DistanceMicrometres(0.0));
        };
        if (c.accepted)
            EXPECT_NO_THROW(build());
        else
            EXPECT_THROW(build(), ValidationError);
    }
    EXPECT_EQ(messageOf<ValidationError>([] { parameters(FluoChannel::DAPI, 0.1, 101); }),
              "Value 101 exceeds maximum 100 for property gain");
}

// The argument 2.5 is in micrometres and the child holds 2.5e-6 metres. Passing the stored number
// on as micrometres would be off by a factor of a million, so the test converts it through
// DistanceMicrometres.
TEST(FluoParametersTest, FocusOffsetIsGivenInMicrometresAndStoredInMetres)
{
    const FluoParameters p = parameters(FluoChannel::RFP, 0.1, 50, 60, 2.5);
    EXPECT_DOUBLE_EQ(p.focusRIdZ().value().count(), 2.5e-6);
    const FluoParameters back(*test::throughJson(p));
    EXPECT_DOUBLE_EQ(DistanceMicrometres(back.focusRIdZ().value()).count(), 2.5);
    EXPECT_TRUE(back == p);
}

// The fallback is the channel's stored name, "RFP", and not "Cy5", which fluoChannelDisplayName
// gives for the same channel. A name that was given survives the JSON text.
TEST(FluoParametersTest, DisplayNameIsTheChannelUnlessGiven)
{
    EXPECT_EQ(parameters(FluoChannel::RFP).displayName(), "RFP");
    const FluoParameters named = parameters(FluoChannel::RFP, 0.1, 50, 60, 0.0, "Far red");
    EXPECT_EQ(named.displayName(), "Far red");
    EXPECT_EQ(FluoParameters(*test::throughJson(named)).displayName(), "Far red");

    // Copying into a GroupProperty keeps the children but drops the derived type, so the
    // constructor below reads it like any stored group.
    GroupProperty unnamed = named;
    unnamed.setDisplayName("");
    EXPECT_EQ(FluoParameters(unnamed).displayName(), "RFP");
}

// The source has a focus offset of 3 um, so the 0 read back can only be the default. Fire each and
// focus are optional when reading, whereas a missing exposure is an error.
TEST(FluoParametersTest, OlderGroupsReadWithDefaultsForNewerChildren)
{
    const FluoParameters p = parameters(FluoChannel::OFP, 0.2, 10, 20, 3.0);
    const FluoParameters old(without(p, {"fire_each", "focus_ri_dz"}));
    EXPECT_EQ(old.fireEach().value(), 1);
    EXPECT_EQ(old.focusRIdZ().value().count(), 0.0);
    EXPECT_EQ(old.fluoChannel(), FluoChannel::OFP);
    EXPECT_EQ(old.gain().value(), 10);

    EXPECT_EQ(messageOf<ValidationError>([&] { FluoParameters{without(p, {"exposure"})}; }),
              "exposure not found in property fluo_parameters");
}

// The replacement gain carries no limits of its own, so the refusal shows that FluoParameters
// applies its maximum of 100 to the stored number instead of adopting the child as it is.
TEST(FluoParametersTest, StoredValuesAreCheckedAgainstTheLimits)
{
    GroupProperty stored = parameters();
    // This is a copy of the container, so the altered children take effect only once setValue puts
    // them back.
    GroupProperty::Children children = stored.value();
    children[3] = std::make_shared<NumericProperty<int>>(150, "gain", "Gain");
    stored.setValue(children);
    // The braces matter: FluoParameters(stored); would declare a new variable named stored and
    // call the default constructor, which throws a LogicError.
    EXPECT_EQ(messageOf<ValidationError>([&] { FluoParameters{stored}; }),
              "Value 150 exceeds maximum 100 for property gain");
}

// "FITC" is a display name, not a stored one. fluoChannelFromString reports it as a LogicError,
// but a reader of stored data sees a ValidationError with the same text.
TEST(FluoParametersTest, UnknownStoredChannelIsLoggedAndReadAsValidationError)
{
    GroupProperty stored = parameters();
    GroupProperty::Children children = stored.value();
    children[0] = std::make_shared<SimpleProperty<std::string>>("FITC", "channel", "");
    stored.setValue(children);
    test::LogCapture log;
    EXPECT_EQ(messageOf<ValidationError>([&] { FluoParameters{stored}; }), "FITC is not a defined channel");
    EXPECT_TRUE(log.contains("FITC is not a defined channel", spdlog::level::err));
}

// The default constructor exists so that the type compiles where Qt needs one, but running it
// always throws. The message must be logged exactly once.
TEST(FluoParametersTest, DefaultConstructionIsLoggedAndRefused)
{
    test::LogCapture log;
    const std::string message =
        "Don't construct a default FluoParameters: this constructor is there for Qt's MetaType system";
    EXPECT_EQ(messageOf<LogicError>([] { FluoParameters(); }), message);
    const auto lines = log.matching(message);
    // Stops the test here if nothing was logged, because the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("FluoParameters:"), std::string::npos);
}

// The display name moves along with the children, replacing the "DAPI" the target started with.
// Changing the target's gain to 3 must leave the source at 1, so the children are copied, not
// shared.
TEST(FluoParametersTest, AssignmentTakesChildrenAndDisplayName)
{
    FluoParameters target = parameters(FluoChannel::DAPI);
    const FluoParameters source = parameters(FluoChannel::RFP, 0.5, 1, 2, 0.0, "Source");
    target = source;
    EXPECT_EQ(target.displayName(), "Source");
    EXPECT_TRUE(target == source);
    target.gain().setValue(3);
    EXPECT_EQ(source.gain().value(), 1);
}

// A single record converts to a list of one. Copies are deep: setting the gain in the copy to 1
// leaves 50 in the original. The list read back from JSON must hold usable FluoParameters again,
// not plain groups.
TEST(FluoParametersListTest, ListOfClonedRecords)
{
    const FluoParametersList one(parameters());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.name(), "fluo_parameter_list");
    EXPECT_EQ(one.displayName(), "");
    EXPECT_EQ(one[0].name(), "fluo_parameters");

    FluoParametersList copy = one;
    copy[0].gain().setValue(1);
    EXPECT_EQ(one[0].gain().value(), 50);

    const FluoParametersList list({parameters(FluoChannel::DAPI), parameters(FluoChannel::RFP)});
    const FluoParametersList back(*test::throughJson(list));
    EXPECT_TRUE(back == list);
    EXPECT_EQ(back[1].fluoChannel(), FluoChannel::RFP);

    const auto clone = std::dynamic_pointer_cast<FluoParametersList>(list.clone());
    ASSERT_TRUE(clone);
    EXPECT_TRUE(*clone == list);
    EXPECT_TRUE(FluoParametersList().empty());
}

TEST(FluoParametersListTest, SetValueAcceptsOnlyFluoParameters)
{
    FluoParametersList list(parameters());
    // The second child has the right name but is a number, so the check has to go by type.
    const GroupProperty::Children mixed = {parameters().clone(),
                                           std::make_shared<NumericProperty<int>>(1, "fluo_parameters", "")};
    EXPECT_EQ(messageOf<ValidationError>([&] { list.setValue(mixed); }),
              "You can't set value to a FluoParametersList of values that aren't exclusively FluoParameters");
    // The refused call leaves the list as it was: still one entry, not the two of the rejected
    // set.
    EXPECT_EQ(list.size(), 1u);

    const GroupProperty notGroups({std::make_shared<NumericProperty<int>>(1, "fluo_parameters", "")},
                                  "fluo_parameter_list", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { FluoParametersList{notGroups}; }),
              "Couldn't convert fluo_parameter_list");
}

} // namespace
} // namespace zv
