/*
 * Keeps a table of mounting media and their refractive indices in one process-wide map and mirrors
 * it to QSettings. The map is filled on demand from the stored lists, with the built-in media as
 * the fallback, and changes made here are written back as a whole. The last chosen name is stored
 * under its own key and bypasses the map.
 */
#include "definitions/acquisition/MountingMediumEnumerator.h"

#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cmath>

namespace zv {

namespace {

const QString SETTINGS_GROUP = QStringLiteral("CustomBackgroundRI");
const QString NAMES_KEY = QStringLiteral("RINameList");
const QString VALUES_KEY = QStringLiteral("RIValueList");
const QString LAST_NAMED_KEY = QStringLiteral("lastNamedRI");

// The name is the key and indices may repeat: DMEM and MEM both have 1.337.
const QMap<QString, double> BUILT_IN_MEDIA = {
    {QStringLiteral("Water"), 1.33},       {QStringLiteral("PBS"), 1.334},
    {QStringLiteral("M9 Minimal"), 1.336}, {QStringLiteral("DMEM"), 1.337},
    {QStringLiteral("MEM"), 1.337},        {QStringLiteral("RPMI"), 1.338},
    {QStringLiteral("LB Broth"), 1.339},   {QStringLiteral("Terrific Broth"), 1.342},
    {QStringLiteral("HEPES"), 1.373}};

QMap<QString, double>& registry()
{
    static QMap<QString, double> media;
    return media;
}

void writeBack()
{
    QSettings settings;
    settings.beginGroup(SETTINGS_GROUP);
    QVariantList names;
    QVariantList values;
    // One pass fills both lists, so entry i of the names belongs to entry i of the values;
    // ensureLoaded depends on that pairing.
    for (auto it = registry().cbegin(); it != registry().cend(); ++it) {
        names.append(it.key());
        values.append(it.value());
    }
    settings.setValue(NAMES_KEY, names);
    settings.setValue(VALUES_KEY, values);
    settings.endGroup();
}

void ensureLoaded()
{
    // An empty map stands for "not loaded yet", so no separate flag is needed.
    if (!registry().isEmpty())
        return;
    QStringList names;
    QVariantList values;
    {
        // The inner block ends this QSettings object before a reset can open another one for
        // writing.
        QSettings settings;
        settings.beginGroup(SETTINGS_GROUP);
        values = settings.value(VALUES_KEY).toList();
        names = settings.value(NAMES_KEY).toStringList();
        settings.endGroup();
    }
    // Lists of different length cannot be paired, so the stored media are given up and overwritten
    // by the built-in ones.
    if (names.size() != values.size()) {
        logger::getLogger("Definitions")
            ->error("{}:{} Incoherent data in the QSettings. Resetting mounting mediums", ZV_HERE);
        resetMountingMediums();
        return;
    }
    for (qsizetype i = 0; i < names.size(); ++i)
        registry()[names[i]] = values[i].toDouble();
    // Empty stored lists, as on a first start, also lead to the built-in media.
    if (registry().isEmpty())
        resetMountingMediums();
}

} // namespace

QMap<QString, double> registeredMountingMediums()
{
    // The map is returned by value, so edits by the caller do not reach the registry.
    ensureLoaded();
    return registry();
}

std::optional<std::string> mountingMediumIndexProblem(const QString& name, double refractiveIndex)
{
    // Both limits are allowed; the finite test rules out NaN and infinities. An empty result means
    // the index is acceptable.
    if (std::isfinite(refractiveIndex) && refractiveIndex >= MIN_MOUNTING_MEDIUM_RI
        && refractiveIndex <= MAX_MOUNTING_MEDIUM_RI)
        return std::nullopt;
    return fmt::format("The refractive index {} of {} is not one a mounting medium can have: it must be from {:.1f} "
                       "to {:.1f}.",
                       refractiveIndex, name.toStdString(), MIN_MOUNTING_MEDIUM_RI, MAX_MOUNTING_MEDIUM_RI);
}

// A bad index throws before the name is looked at, whereas a name already taken returns false and
// leaves the stored index as it was.
bool registerMountingMedium(const QString& name, double refractiveIndex)
{
    if (const auto problem = mountingMediumIndexProblem(name, refractiveIndex))
        definitions::logAndThrow<InvalidArgument>(logger::located(ZV_HERE, *problem), *problem, spdlog::level::warn);
    if (!canRegisterMountingMedium(name))
        return false;
    registry()[name] = refractiveIndex;
    writeBack();
    return true;
}

bool unregisterMountingMedium(const QString& name)
{
    if (registry().remove(name) == 0)
        return false;
    writeBack();
    return true;
}

bool canRegisterMountingMedium(const QString& name)
{
    ensureLoaded();
    return !registry().contains(name);
}

bool isDefaultMountingMedium(const QString& name)
{
    // This asks the built-in table and not the registry, so "Water" stays a default even after it
    // has been unregistered.
    return BUILT_IN_MEDIA.contains(name);
}

void resetMountingMediums()
{
    registry() = BUILT_IN_MEDIA;
    writeBack();
}

QString lastChosenMountingMedium()
{
    QSettings settings;
    settings.beginGroup(SETTINGS_GROUP);
    // With nothing stored the QVariant is invalid and converts to an empty string.
    return settings.value(LAST_NAMED_KEY).toString();
}

void setLastChosenMountingMedium(const QString& name)
{
    QSettings settings;
    settings.beginGroup(SETTINGS_GROUP);
    settings.setValue(LAST_NAMED_KEY, name);
}

} // namespace zv
