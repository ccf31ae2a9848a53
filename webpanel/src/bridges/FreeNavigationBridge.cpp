/*
 * Lets a web page steer free navigation of the microscope stage through the channel object
 * free_navigation. The bridge owns the navigation facade and keeps no position of its own: its
 * slots convert the page's JSON and plain numbers into the facade's types, call it, and return its
 * answer. The slots run inside guardSlot, so an exception from the facade ends there;
 * freeNavigationLocations is called directly and lets exceptions through to its caller.
 */
#include "webpanel/bridges/FreeNavigationBridge.h"

#include "impl/RecordFromJson.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <acquisition/FreeNavigation.h>
#include <definitions/stage/WellAddress.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>

#include <utility>

namespace zv::webpanel::widgets {

FreeNavigationBridge::FreeNavigationBridge(WebChannelHelper& channel,
                                           std::unique_ptr<zv::acquisition::FreeNavigation> navigation)
    : m_navigation(std::move(navigation))
{
    channel.registerObject(QStringLiteral("free_navigation"), this);
}

FreeNavigationBridge::~FreeNavigationBridge() = default;

std::map<zv::Location, zv::acquisition::FreeNavInfo> FreeNavigationBridge::freeNavigationLocations() const
{
    return m_navigation->freeNavigationLocations();
}

void FreeNavigationBridge::moveToLocation(QJsonObject wellAddress, int numberWithinWell)
{
    guardSlot(ZV_HERE, "moveToLocation", [&] {
        try {
            // A malformed address throws here, before the stage is asked to move. The inner catch
            // gives this case its own log message, while other exceptions go on to guardSlot. The
            // page gets no answer either way, as the slot returns nothing.
            const auto well = recordFromQJson<zv::WellAddress>(wellAddress);
            m_navigation->moveToLocation(well, numberWithinWell);
        } catch (const zv::ValidationError& e) {
            webpanelLog()->error("{}:{} Parameter doesn't represent a valid well address: {}", ZV_HERE, e.what());
        }
    });
}

QJsonObject FreeNavigationBridge::currentGridIndexes()
{
    // Without a current spot the facade throws: the guard answers an empty object.
    return guardSlot(ZV_HERE, "currentGridIndexes", [&] {
        const auto [x, y] = m_navigation->currentGridIndexes();
        return QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
    });
}

bool FreeNavigationBridge::moveNHalfFOV(QString directionAsString, uint numberOfHalfFOV)
{
    return guardSlot(ZV_HERE, "moveNHalfFOV",
                     [&] { return m_navigation->moveNHalfFOV(directionAsString, numberOfHalfFOV); });
}

bool FreeNavigationBridge::moveToHalfFOVGrid(int xHalfFOV, int yHalfFOV)
{
    return guardSlot(ZV_HERE, "moveToHalfFOVGrid", [&] { return m_navigation->moveToHalfFOVGrid(xHalfFOV, yHalfFOV); });
}

bool FreeNavigationBridge::moveZFocus(double zFocusInMicrometers)
{
    return guardSlot(ZV_HERE, "moveZFocus", [&] {
        // The explicit distance type fixes the unit: the page's number is taken as micrometres,
        // unscaled.
        return m_navigation->moveZFocus(zv::acquisition::FreeNavigation::DistanceMicrometres(zFocusInMicrometers));
    });
}

bool FreeNavigationBridge::moveToGridscan(int gridscanSize, int gridscanIndex)
{
    return guardSlot(ZV_HERE, "moveToGridscan", [&] {
        // The page sends signed integers but the facade takes unsigned ones. Without this check an
        // index of -1 would be cast to 4294967295 with a 32-bit unsigned. Zero passes for both
        // values.
        if (gridscanSize < 0 || gridscanIndex < 0) {
            webpanelLog()->error("{}:{} Invalid gridscan parameters. size: {} <0 or index: {}<0.", ZV_HERE,
                                 gridscanSize, gridscanIndex);
            return false;
        }
        return m_navigation->moveToGridscan(static_cast<unsigned>(gridscanSize), static_cast<unsigned>(gridscanIndex));
    });
}

void FreeNavigationBridge::resetFreeNavigationLocations()
{
    guardSlot(ZV_HERE, "resetFreeNavigationLocations", [&] { m_navigation->resetFreeNavigationLocations(); });
}

} // namespace zv::webpanel::widgets
