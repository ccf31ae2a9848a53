/*
 * Lets the page list, add, remove and choose mounting media by forwarding its calls to the zv
 * registry functions. The bridge keeps no list of its own, so every answer reflects the registry
 * at the moment of the call. Name and index are checked here before a medium is registered, and a
 * choice is checked against the registry before it is stored.
 */
#include "webpanel/bridges/MountingMediumEnumerator.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <definitions/acquisition/MountingMediumEnumerator.h>
#include <logging/Logger.h>

#include <cmath>
#include <optional>
#include <string>

namespace zv::webpanel::widgets {

MountingMediumEnumerator::MountingMediumEnumerator(WebChannelHelper& channel, QObject* parent) : QObject(parent)
{
    channel.registerObject(QStringLiteral("mounting_mediums"), this);
}

MountingMediumEnumerator::~MountingMediumEnumerator() = default;

QJsonObject MountingMediumEnumerator::registeredMountingMediums()
{
    return guardSlot(ZV_HERE, "registeredMountingMediums", [] {
        QJsonObject media;
        // The loop walks one result held locally, so both iterators come from the same container;
        // calling the function again for cend() could compare iterators of two different ones.
        const auto registered = zv::registeredMountingMediums();
        for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
            media.insert(it.key(), it.value());
        }
        return media;
    });
}

bool MountingMediumEnumerator::registerMountingMedium(QString name, double value)
{
    return guardSlot(ZV_HERE, "registerMountingMedium", [&] {
        // A medium is chosen by its name and its index enters the reconstruction: neither may be
        // nonsense, whatever the page let through.
        if (name.trimmed().isEmpty()) {
            webpanelLog()->warn("{}:{} A mounting medium needs a name", ZV_HERE);
            return false;
        }
        // isfinite is needed beside the comparison, because NaN compares false with everything and
        // infinity is not below the minimum. An index equal to MIN_REFRACTIVE_INDEX is accepted.
        if (!std::isfinite(value) || value < MIN_REFRACTIVE_INDEX) {
            webpanelLog()->warn("{}:{} The refractive index {} of {} is below {}", ZV_HERE, value, name.toStdString(),
                                MIN_REFRACTIVE_INDEX);
            return false;
        }
        // The name goes on as typed: trimming served only the emptiness test, so surrounding
        // spaces become part of the registered name.
        return zv::registerMountingMedium(name, value);
    });
}

QString MountingMediumEnumerator::refractiveIndexProblem(QString name, double value)
{
    return guardSlot(ZV_HERE, "refractiveIndexProblem", [&] {
        const std::optional<std::string> problem = zv::mountingMediumIndexProblem(name, value);
        // No problem is reported as a null QString, any problem as its text.
        return problem ? QString::fromStdString(*problem) : QString();
    });
}

bool MountingMediumEnumerator::unregisterMountingMedium(QString name)
{
    return guardSlot(ZV_HERE, "unregisterMountingMedium", [&] { return zv::unregisterMountingMedium(name); });
}

QString MountingMediumEnumerator::lastChosenMountingMedium()
{
    return guardSlot(ZV_HERE, "lastChosenMountingMedium", [] { return zv::lastChosenMountingMedium(); });
}

bool MountingMediumEnumerator::setLastChosenMountingMedium(QString name)
{
    return guardSlot(ZV_HERE, "setLastChosenMountingMedium", [&] {
        // Only a registered name may become the last choice; the match is exact, including case
        // and spaces.
        if (!zv::registeredMountingMediums().contains(name)) {
            webpanelLog()->warn("{}:{} No mounting medium is called {}", ZV_HERE, name.toStdString());
            return false;
        }
        zv::setLastChosenMountingMedium(name);
        return true;
    });
}

} // namespace zv::webpanel::widgets
