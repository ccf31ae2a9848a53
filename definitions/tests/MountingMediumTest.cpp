/*
 * Exercises the registry of mounting media and its copy in the settings. The registry fills itself
 * on first use, from the stored lists or else from the built-in media, and writes changes back, so
 * most cases compare both the registry and the stored lists. Since it lasts as long as the
 * process, each case first makes sure it runs in a fresh one and then sets up isolated settings
 * before its first registry call. Reversing those steps would load the wrong settings.
 */
#include <definitions/acquisition/MountingMediumEnumerator.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>

#include <zvtools/Exception.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zv {
namespace {

// Names are in the order the registry's keys come out in and pair with the values below by index:
// HEPES is second, as is 1.373. DMEM and MEM share 1.337, so an index value does not identify a
// medium.
const QStringList BUILT_IN_NAMES = {"DMEM", "HEPES", "LB Broth",       "M9 Minimal", "MEM",
                                    "PBS",  "RPMI",  "Terrific Broth", "Water"};
const QList<double> BUILT_IN_VALUES = {1.337, 1.373, 1.339, 1.336, 1.337, 1.334, 1.338, 1.342, 1.33};

// Reads the settings directly, bypassing the registry, to show what was really stored.
QStringList storedNames()
{
    return QSettings().value("CustomBackgroundRI/RINameList").toStringList();
}

QList<double> storedValues()
{
    QList<double> values;
    for (const auto& value : QSettings().value("CustomBackgroundRI/RIValueList").toList())
        values.append(value.toDouble());
    return values;
}

// The registry lives as long as the process: each case runs in a fresh process, with settings of
// its own.

TEST(MountingMediumTest, FirstRunWritesTheBuiltInMedia)
{
    // When this returns false the case ends here, without touching the registry or the settings.
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    const auto media = registeredMountingMediums();
    EXPECT_EQ(media.keys(), BUILT_IN_NAMES);
    EXPECT_EQ(media.value("HEPES"), 1.373);
    EXPECT_EQ(storedNames(), BUILT_IN_NAMES);
    EXPECT_EQ(storedValues(), BUILT_IN_VALUES);
}

TEST(MountingMediumTest, RegisterAndUnregister)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    // A taken name is refused and the index offered is not used. Water is already known at this
    // first call, so registering loads the registry itself.
    EXPECT_FALSE(registerMountingMedium("Water", 1.5));
    // Names are case-sensitive, so this is a second medium next to Water.
    EXPECT_TRUE(registerMountingMedium("water", 1.331));
    EXPECT_EQ(registeredMountingMediums().value("water"), 1.331);
    EXPECT_TRUE(storedNames().contains("water"));

    EXPECT_TRUE(unregisterMountingMedium("Water"));
    EXPECT_FALSE(unregisterMountingMedium("Water"));
    // Being a default depends on the built-in table and not on the registry: Water still counts
    // after its removal, and its name is free to register again.
    EXPECT_TRUE(isDefaultMountingMedium("Water"));
    EXPECT_FALSE(isDefaultMountingMedium("water"));
    EXPECT_TRUE(canRegisterMountingMedium("Water"));
    EXPECT_FALSE(storedNames().contains("Water"));
}

TEST(MountingMediumTest, AnIndexNoMediumCanHaveIsRefusedWithItsRangeAndChangesNothing)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    const QStringList before = registeredMountingMediums().keys();
    const struct
    {
        double index;
        const char* shown;
    } refused[] = {
        {1000.0, "1000"},
        {0.999, "0.999"},
        {2.501, "2.501"},
        {0.0, "0"},
        {-1.33, "-1.33"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.shown);
        const std::string expected = std::string("The refractive index ") + c.shown
                                     + " of Weird is not one a mounting medium can have: it must be from 1.0 to 2.5.";
        EXPECT_EQ(mountingMediumIndexProblem("Weird", c.index), expected);
        // The exception is caught by hand because its text has to be compared; reaching the line
        // after the call is the failure.
        try {
            registerMountingMedium("Weird", c.index);
            ADD_FAILURE() << "registered";
        } catch (const InvalidArgument& error) {
            EXPECT_EQ(error.what(), expected);
        }
        EXPECT_EQ(registeredMountingMediums().keys(), before);
        EXPECT_FALSE(storedNames().contains("Weird"));
    }
    // The ends of the range are a medium's, and a name already taken still answers false.
    EXPECT_FALSE(mountingMediumIndexProblem("Air", 1.0));
    EXPECT_FALSE(mountingMediumIndexProblem("Dense", 2.5));
    EXPECT_TRUE(registerMountingMedium("Air", 1.0));
    EXPECT_TRUE(registerMountingMedium("Dense", 2.5));
    EXPECT_FALSE(registerMountingMedium("Water", 1.5));
    EXPECT_EQ(registeredMountingMediums().value("Dense"), 2.5);
}

TEST(MountingMediumTest, StoredUserMediaAreReadBack)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    {
        // The inner scope destroys this object, which writes its pending changes, before the
        // registry first reads the settings.
        QSettings stored;
        stored.setValue("CustomBackgroundRI/RINameList", QVariantList{"Glycerol", "Oil"});
        stored.setValue("CustomBackgroundRI/RIValueList", QVariantList{1.47, "not a number"});
        stored.setValue("CustomBackgroundRI/lastNamedRI", "Oil");
    }
    const auto media = registeredMountingMediums();
    // Stored lists replace the built-in media instead of adding to them. The unreadable index of
    // Oil becomes 0.0 and the medium is kept.
    EXPECT_EQ(media.keys(), (QStringList{"Glycerol", "Oil"}));
    EXPECT_EQ(media.value("Oil"), 0.0);
    resetMountingMediums();
    EXPECT_EQ(registeredMountingMediums().keys(), BUILT_IN_NAMES);
    // A reset rewrites the two lists only; the last chosen name stays, even though Oil is no
    // longer registered.
    EXPECT_EQ(QSettings().value("CustomBackgroundRI/lastNamedRI").toString(), "Oil");
}

TEST(MountingMediumTest, IncoherentListsResetWithOneError)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    {
        QSettings stored;
        // Three names against two values cannot be paired, so the registry drops them all,
        // including the pairs that would match.
        stored.setValue("CustomBackgroundRI/RINameList", QVariantList{"A", "B", "C"});
        stored.setValue("CustomBackgroundRI/RIValueList", QVariantList{1.4, 1.5});
    }
    test::LogCapture log;
    EXPECT_EQ(registeredMountingMediums().keys(), BUILT_IN_NAMES);
    EXPECT_EQ(log.matching("Incoherent data in the QSettings. Resetting mounting mediums").size(), 1u);
    EXPECT_EQ(storedNames(), BUILT_IN_NAMES);
}

TEST(MountingMediumTest, EmptiedRegistryComesBackBuiltIn)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    // The loop runs over a separate list of names, so removing media does not disturb it.
    for (const auto& name : registeredMountingMediums().keys())
        EXPECT_TRUE(unregisterMountingMedium(name));
    EXPECT_TRUE(storedNames().isEmpty());
    // An empty registry is filled again on the next read, so callers never receive an empty list
    // after removing everything.
    EXPECT_EQ(registeredMountingMediums().keys(), BUILT_IN_NAMES);
}

TEST(MountingMediumTest, UnregisterBeforeLoadingChangesNothing)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    {
        QSettings stored;
        stored.setValue("CustomBackgroundRI/RINameList", QVariantList{"Glycerol"});
        stored.setValue("CustomBackgroundRI/RIValueList", QVariantList{1.47});
    }
    // Unregistering does not load the registry, so Glycerol is unknown to it although stored. The
    // answer is false and the stored list stays as it was.
    EXPECT_FALSE(unregisterMountingMedium("Glycerol"));
    EXPECT_EQ(storedNames(), QStringList{"Glycerol"});
}

TEST(MountingMediumTest, ResetDiscardsUserMedia)
{
    if (!test::inFreshProcess())
        return;
    test::IsolatedSettings settings;
    // With nothing stored, this call first fills in the built-in media and then adds Glycerol; the
    // reset must remove it from the registry and from the settings.
    EXPECT_TRUE(registerMountingMedium("Glycerol", 1.47));
    resetMountingMediums();
    EXPECT_EQ(registeredMountingMediums().keys(), BUILT_IN_NAMES);
    EXPECT_EQ(storedNames(), BUILT_IN_NAMES);
    EXPECT_EQ(storedValues(), BUILT_IN_VALUES);
}

} // namespace
} // namespace zv
