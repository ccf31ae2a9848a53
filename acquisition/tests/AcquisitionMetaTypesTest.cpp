/*
 * Checks that the acquisition types can travel through Qt's meta-type system. One test registers
 * them and looks each up by its textual names. The other sends a parameter set with polymorphic
 * actions through a QVariant and inspects what comes out. Neither needs an event loop or a
 * microscope.
 */
#include <acquisition/AcquisitionMetaTypes.h>

#include <definitions/acquisition/AcquisitionSettings.h>

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace zv::acquisition::procedure {
namespace {

TEST(AcquisitionMetaTypesTest, FiveNamesAreRegistered)
{
    registerAcquisitionMetaTypes();
    registerAcquisitionMetaTypes(); // a second call changes nothing
    const QMetaType parameters = QMetaType::fromType<CustomAcquisitionParameters>();
    for (const char* name : {"CustomAcquisitionParameters", "acquisition::CustomAcquisitionParameters",
                             "zv::acquisition::CustomAcquisitionParameters"}) {
        SCOPED_TRACE(name);
        // An unregistered name yields an invalid QMetaType, which differs from the expected one,
        // so each spelling needs its own registration.
        EXPECT_EQ(QMetaType::fromName(name), parameters);
    }
    for (const char* name : {"FocusMap", "zv::FocusMap"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QMetaType::fromName(name), QMetaType::fromType<FocusMap>());
    }
}

TEST(AcquisitionMetaTypesTest, ParametersCopyTheirActionsDeeply)
{
    CustomAcquisitionParameters original;
    EXPECT_EQ(original.iterationCountBeforeStop, -1);
    EXPECT_EQ(original.settings.displayName(), "SetupMetadata");
    const AcquisitionSettings& settings = original.settings.acquisitionSettings();
    EXPECT_EQ(settings.measurementNumber().value(), -1);
    EXPECT_EQ(settings.measurementPeriod().value().count(), -1.0);
    EXPECT_FALSE(settings.doAutofocus().value());
    // Fatal on mismatch, because the next line indexes the first area.
    ASSERT_EQ(settings.areas().size(), 1u);
    EXPECT_EQ(settings.areas()[0].riFireEach().value(), 1);
    original.actions.push_back(std::make_unique<WaitForEventAction>(AcquisitionEvent::WAKE_UP));
    original.stopActions.push_back(std::make_unique<FinishedAction>());

    // The value is copied into the variant here and out of it on the next line, so the actions
    // must survive two copies.
    const QVariant variant = QVariant::fromValue(original);
    const auto copy = variant.value<CustomAcquisitionParameters>();
    ASSERT_EQ(copy.actions.size(), 1u);
    ASSERT_EQ(copy.stopActions.size(), 1u);
    EXPECT_NE(copy.actions[0].get(), original.actions[0].get());
    // The reference cast throws std::bad_cast if copying lost the derived type, whereas the
    // pointer cast below yields null.
    EXPECT_EQ(dynamic_cast<const WaitForEventAction&>(*copy.actions[0]).event, AcquisitionEvent::WAKE_UP);
    EXPECT_NE(dynamic_cast<const FinishedAction*>(copy.stopActions[0].get()), nullptr);

    original.actions.clear();
    EXPECT_EQ(copy.actions.size(), 1u) << "the copy keeps its own actions";
}

} // namespace
} // namespace zv::acquisition::procedure
