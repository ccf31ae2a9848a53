/*
 * Checks two property groups, the record of a device's capabilities and the fluorescence module
 * configurations nested in it: their children and order, copying, and rebuilding from a generic
 * group. fullRecord() supplies the usual sample, and throughJson() turns a property into the plain
 * group that a reader gets back, from which the typed constructors build the record again. Those
 * constructors look children up by name, so the order in the stored group does not matter, while a
 * missing or mistyped child raises a ValidationError.
 */
#include "devices/CapabilitiesDescription.h"

#include <properties/ValidationError.h>
#include <testsupport/Expect.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::FluoChannel;
using zv::GroupProperty;
using zv::devices::CapabilitiesDescription;
using zv::devices::FluoModuleConfiguration;
using Available = CapabilitiesDescription::AvailableFluoModuleConfigurations;

// The order in which a record holds its children, whatever order it was read in. The tests compare
// it as a whole vector, so a moved child fails as well as a missing one.
const std::vector<std::string> TABLE_ORDER{"model",
                                           "is_device_compatible",
                                           "has_morvane_connected",
                                           "has_fluo_module_connected",
                                           "available_fluo_filter",
                                           "selected_fluo_filter_configuration",
                                           "has_motorised_stage_connected"};

std::vector<std::string> childNames(const GroupProperty& group)
{
    std::vector<std::string> names;
    for (const auto& child : group.value())
        names.push_back(child->name());
    return names;
}

// Covers the edge cases that other tests rely on: a flag that is false among true ones, a selected
// configuration that is not the first, and "Dark", whose channel list is empty.
CapabilitiesDescription fullRecord()
{
    const Available available(
        {FluoModuleConfiguration("Quad", {FluoChannel::DAPI, FluoChannel::GFP}),
         FluoModuleConfiguration("Triple", {FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}),
         FluoModuleConfiguration("Dark", {})});
    return CapabilitiesDescription("ZX-200", false, true, true, available, "Triple", true);
}

/// The record as the JSON writer stores it and the generic reader returns it: a plain group.
std::shared_ptr<GroupProperty> throughJson(const zv::Property& property)
{
    // The cast gives null when the reader returns something other than a group.
    auto read = std::dynamic_pointer_cast<GroupProperty>(zv::byteArrayToProperty(zv::propertyToByteArray(property)));
    // An ASSERT cannot be used in a function that returns a value, so this check does not stop the
    // test; callers assert on the result again before dereferencing it.
    EXPECT_NE(read, nullptr);
    return read;
}

TEST(CapabilitiesDescription, HoldsTheSevenChildrenInTableOrderWithTheGivenValues)
{
    const CapabilitiesDescription record = fullRecord();
    EXPECT_EQ(record.name(), "capabilities");
    EXPECT_EQ(CapabilitiesDescription::prop_key(), "capabilities");
    EXPECT_EQ(Available::prop_key(), "available_fluo_filter");
    EXPECT_EQ(record.displayName(), "");
    EXPECT_EQ(childNames(record), TABLE_ORDER);
    for (const auto& child : record.value())
        EXPECT_EQ(child->displayName(), "") << child->name();
    EXPECT_EQ(record.model().value(), "ZX-200");
    EXPECT_FALSE(record.isDeviceCompatible().value());
    EXPECT_TRUE(record.hasMorvaneConnected().value());
    EXPECT_TRUE(record.hasFluoModuleConnected().value());
    // Asserted, because the next line indexes the list and would be out of range if it were
    // shorter.
    ASSERT_EQ(record.availableFluoFilters().size(), 3u);
    EXPECT_EQ(record.availableFluoFilters()[1].configName().value(), "Triple");
    EXPECT_EQ(record.selectedFluoFilterConfiguration().value(), "Triple");
    EXPECT_TRUE(record.hasMotorisedStageConnected().value());
}

TEST(CapabilitiesDescription, TheGivenListIsClonedNotShared)
{
    Available available(std::vector<FluoModuleConfiguration>{FluoModuleConfiguration("Quad", {FluoChannel::DAPI})});
    const CapabilitiesDescription record("M", true, true, false, available, "", false);
    // Emptying the caller's list afterwards would empty the record too if the two shared it.
    available.clear();
    EXPECT_EQ(record.availableFluoFilters().size(), 1u);
}

TEST(CapabilitiesDescription, WrittenAndReadBackGivesAnEqualRecord)
{
    const CapabilitiesDescription record = fullRecord();
    const auto stored = throughJson(record);
    ASSERT_NE(stored, nullptr);
    // The group holds only generic properties; this constructor has to find each child and restore
    // its type.
    const CapabilitiesDescription read(*stored);
    EXPECT_TRUE(read == record) << read.str() << "\n" << record.str();
    // Index 2 is "Dark": an empty channel list must come back as an empty list and not as a
    // missing child.
    EXPECT_EQ(read.availableFluoFilters()[2].fluoFilters().size(), 0u);
    EXPECT_EQ(read.availableFluoFilters()[0].name(), "Quad");
}

TEST(CapabilitiesDescription, ChildrenInAnotherOrderReadBackInTableOrder)
{
    const CapabilitiesDescription record = fullRecord();
    // Reversing the children puts each one except the middle of the seven in a new place, so
    // reading by position would fail.
    GroupProperty::Children reversed(record.value().rbegin(), record.value().rend());
    // An unknown child is ignored; the group's own names are those of a fresh record.
    reversed.insert(reversed.begin() + 3,
                    std::make_shared<zv::SimpleProperty<std::string>>("x", "firmware", std::string()));
    const GroupProperty shuffled(reversed, "stored", "Stored");
    const auto stored = throughJson(shuffled);
    ASSERT_NE(stored, nullptr);
    const CapabilitiesDescription read(*stored);
    EXPECT_EQ(childNames(read), TABLE_ORDER);
    EXPECT_EQ(read.name(), "capabilities");
    EXPECT_EQ(read.displayName(), "");
    EXPECT_TRUE(read == record);
}

// Looking up follows its own sequence, not the table order, and the first child not found is the
// one named. With two children removed, the message shows which is read earlier.
TEST(CapabilitiesDescription, AMissingChildIsReportedByNameInReadingOrder)
{
    struct Case
    {
        std::vector<std::string> removed;
        std::string message;
    };
    // Without both model and has_motorised_stage_connected, the latter is reported although it
    // stands last in the table; likewise available_fluo_filter is reported ahead of
    // is_device_compatible.
    const std::vector<Case> cases{
        {{"model"}, "model not found in property stored"},
        {{"model", "has_motorised_stage_connected"}, "has_motorised_stage_connected not found in property stored"},
        {{"available_fluo_filter", "is_device_compatible"}, "available_fluo_filter not found in property stored"},
        {{"has_morvane_connected"}, "has_morvane_connected not found in property stored"},
    };
    const CapabilitiesDescription record = fullRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        GroupProperty::Children children;
        // Copies only the pointers, so the remaining children are shared with the sample record,
        // which stays unchanged.
        for (const auto& child : record.value()) {
            if (std::find(c.removed.begin(), c.removed.end(), child->name()) == c.removed.end())
                children.push_back(child);
        }
        const GroupProperty stored(children, "stored", std::string());
        zv::test::expectThrowWithMessage<zv::ValidationError>([&] { CapabilitiesDescription{stored}; }, c.message);
    }
}

TEST(CapabilitiesDescription, AChildOfAnotherTypeIsReportedWithTheTypeFailure)
{
    const CapabilitiesDescription record = fullRecord();
    GroupProperty::Children children = record.value();
    // Index 0 is the model, normally a string; a bool under the same name is found by the lookup
    // but fails the type check.
    children[0] = std::make_shared<zv::SimpleProperty<bool>>(true, "model", std::string());
    const GroupProperty stored(children, "stored", std::string());
    const std::string message = zv::test::messageOf<zv::ValidationError>([&] { CapabilitiesDescription{stored}; });
    // Only the start of the message is compared, as the type failure appended to it is not fixed
    // here. rfind with position 0 returns 0 exactly when the message begins with this text.
    EXPECT_EQ(message.rfind("model in property stored doesn't match expected type: ", 0), 0u) << message;
}

TEST(CapabilitiesDescription, CopyAssignmentReplacesAllSevenChildren)
{
    // Differs from the source in each child, so one left out of the assignment would make the
    // comparison below fail.
    CapabilitiesDescription target("Old", true, false, false, Available(), "", false);
    const CapabilitiesDescription source = fullRecord();
    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(childNames(target), TABLE_ORDER);
    EXPECT_EQ(target.availableFluoFilters().size(), 3u);
    // The copy is the target's own: changing it leaves the source as it was.
    target.model() = std::string("Changed");
    target.availableFluoFilters().clear();
    EXPECT_EQ(source.model().value(), "ZX-200");
    EXPECT_EQ(source.availableFluoFilters().size(), 3u);
}

TEST(CapabilitiesDescription, CopiesAndClonesAreEqualAndIndependent)
{
    const CapabilitiesDescription record = fullRecord();
    CapabilitiesDescription copy(record);
    // clone() is declared to return a more general type; the cast succeeds only if the clone is a
    // complete CapabilitiesDescription.
    const auto clone = std::dynamic_pointer_cast<CapabilitiesDescription>(record.clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(copy == record);
    EXPECT_TRUE(*clone == record);
    // Would also change the record if the copy shared its children instead of cloning them.
    copy.hasMorvaneConnected() = false;
    EXPECT_TRUE(record.hasMorvaneConnected().value());
}

TEST(FluoModuleConfiguration, QuadIsNamedAfterItselfWithItsChannelsInOrder)
{
    // RFP is given before DAPI on purpose: the filters must keep the caller's order and not be
    // sorted.
    const FluoModuleConfiguration quad("Quad", {FluoChannel::RFP, FluoChannel::DAPI});
    EXPECT_EQ(quad.name(), "Quad");
    EXPECT_EQ(quad.displayName(), "");
    EXPECT_EQ(childNames(quad), (std::vector<std::string>{"config_name", "fluo_filters"}));
    EXPECT_EQ(quad.configName().value(), "Quad");
    EXPECT_EQ(quad.configName().displayName(), "");
    const auto& filters = quad.fluoFilters();
    EXPECT_EQ(filters.name(), "fluo_filters");
    EXPECT_EQ(filters.displayName(), "");
    ASSERT_EQ(filters.size(), 2u);
    const std::vector<std::string> expected{"RFP", "DAPI"};
    for (size_t i = 0; i < expected.size(); ++i) {
        // Each filter uses the channel's text both as its name and as its value.
        EXPECT_EQ(filters[i].name(), expected[i]);
        EXPECT_EQ(filters[i].value(), expected[i]);
        EXPECT_EQ(filters[i].displayName(), "");
    }
}

TEST(FluoModuleConfiguration, ReadsBackWithAndWithoutChannels)
{
    const std::vector<FluoModuleConfiguration> configurations{
        FluoModuleConfiguration("Quad", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}),
        FluoModuleConfiguration("Empty", {})};
    for (const auto& configuration : configurations) {
        SCOPED_TRACE(configuration.name());
        const auto stored = throughJson(configuration);
        ASSERT_NE(stored, nullptr);
        const FluoModuleConfiguration read(*stored);
        // Equality covers the nested filters too; the size check after it gives a clearer failure
        // if channels are lost.
        EXPECT_TRUE(read == configuration) << read.str();
        EXPECT_EQ(read.fluoFilters().size(), configuration.fluoFilters().size());
    }
}

TEST(FluoModuleConfiguration, ReadingBackTakesTheNameFromConfigName)
{
    const FluoModuleConfiguration quad("Quad", {FluoChannel::GFP});
    // Pairs a new config_name with the existing filter list, index 1 of the configuration. The
    // group is still called "Quad", so the two possible sources of the name disagree, and "Dual"
    // must win.
    GroupProperty::Children children{std::make_shared<zv::SimpleProperty<std::string>>("Dual", "config_name", ""),
                                     quad.value()[1]};
    const FluoModuleConfiguration read(GroupProperty(children, "Quad", ""));
    EXPECT_EQ(read.name(), "Dual");
    EXPECT_EQ(read.configName().value(), "Dual");
}

TEST(FluoModuleConfiguration, MissingChildrenAndNamesBreakingTheNameRuleAreRefused)
{
    const FluoModuleConfiguration quad("Quad", {FluoChannel::GFP});
    // Each group keeps just one of the two children: index 0 is config_name, index 1 is
    // fluo_filters, so the message must name the other one.
    zv::test::expectThrowWithMessage<zv::ValidationError>(
        [&] { FluoModuleConfiguration{GroupProperty({quad.value()[0]}, "Quad", "")}; },
        "fluo_filters not found in property Quad");
    zv::test::expectThrowWithMessage<zv::ValidationError>(
        [&] { FluoModuleConfiguration{GroupProperty({quad.value()[1]}, "Quad", "")}; },
        "config_name not found in property Quad");
    // The configuration's name becomes a property name, and a space is not accepted there.
    EXPECT_THROW(FluoModuleConfiguration("Two words", {}), zv::ValidationError);
}

} // namespace
