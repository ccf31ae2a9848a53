#pragma once

// The page's "free_navigation" object: the user goes to a numbered spot of a well, steps around it
// by half fields of view, jumps to a cell of the half-field-of-view grid, changes the focus height
// and visits the tiles of a grid scan. Every spot visited is remembered by the free-navigation
// facade, which the bridge owns; the acquisition bridge turns those spots into the locations of
// the page's set-up when it completes the set-up for the page to send.
//
// Threads: the main thread, where the facade and the stage wrapper live.

#include <acquisition/FreeNavInfo.h>

#include <definitions/stage/Location.h>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace zv::acquisition {
class FreeNavigation;
}

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class FreeNavigationBridge : public QObject
{
    Q_OBJECT

public:
    /// Takes the facade over and registers itself as "free_navigation".
    FreeNavigationBridge(WebChannelHelper& channel, std::unique_ptr<zv::acquisition::FreeNavigation> navigation);
    ~FreeNavigationBridge() override;
    FreeNavigationBridge(const FreeNavigationBridge&) = delete;
    FreeNavigationBridge& operator=(const FreeNavigationBridge&) = delete;

    /// A copy of the spots visited, in the order of zv::Location.
    std::map<zv::Location, zv::acquisition::FreeNavInfo> freeNavigationLocations() const;

public slots:
    void moveToLocation(QJsonObject wellAddress, int numberWithinWell);
    /// {"x", "y"}: the current spot's half-field-of-view grid indexes; {} (logged) without a spot.
    QJsonObject currentGridIndexes();
    /// directionAsString is "up", "down", "right" or "left", exactly.
    bool moveNHalfFOV(QString directionAsString, uint numberOfHalfFOV);
    bool moveToHalfFOVGrid(int xHalfFOV, int yHalfFOV);
    bool moveZFocus(double zFocusInMicrometers);
    /// False (logged) for a negative size or index.
    bool moveToGridscan(int gridscanSize, int gridscanIndex);
    void resetFreeNavigationLocations();

private:
    std::unique_ptr<zv::acquisition::FreeNavigation> m_navigation;
};

} // namespace zv::webpanel::widgets
