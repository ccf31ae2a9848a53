#pragma once

#include <acquisition/FreeNavInfo.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>

#include <QMetaObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zv {
class WellPlate;
}

namespace zv::acquisition {

class Api;
class StageWrapper;

class FreeNavigation_P
{
public:
    using Spots = std::map<zv::Location, FreeNavInfo>;

    FreeNavigation_P(Api& api, std::unique_ptr<zv::WellPlate>& plate, StageWrapper& stage);
    ~FreeNavigation_P();

    /// The loaded plate, or null after logging that none is.
    const zv::WellPlate* loadedPlate() const;
    /// Accepts the move to target with the grid indexes (and arms the reactions to its end), or
    /// refuses it with its log line.
    bool checkMove(const zv::Position& target, std::pair<int, int> indexes);
    void updateCurrentSpot(const zv::Location& location, std::pair<int, int> indexes);
    void disconnectPending();

    Api& api;
    std::unique_ptr<zv::WellPlate>& plate;
    StageWrapper& stage;
    Spots spots;
    std::optional<Spots::iterator> currentSpot;
    const std::map<QString, std::pair<zv::Axis, int>> directions;
    QMetaObject::Connection pendingRefused;
    QMetaObject::Connection pendingStopped;
};

} // namespace zv::acquisition
