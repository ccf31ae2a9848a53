#pragma once

// The geometry and the results of a focus definition on a well plate: the focus points the user
// is led through (a spread of wells over each area, visited as a serpentine), the control points
// (the wells whose focus was measured) and the hardware-autofocus image of each. Moves nothing and
// talks to no device; the define-focus workflow keeps one per loaded plate.
//
// Control points and images are keyed by the well alone: two locations of one well share them.
// Copies share the diagnostics context. Lives on the thread of its owner (the main thread).

#include <acquisition/FreeNavInfo.h>

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>

#include <map>
#include <memory>
#include <vector>

namespace zv {
class WellPlate;
namespace diagnostics {
class Context;
}
} // namespace zv

namespace zv::acquisition {

class ParametrizedAreaList;

class DefineFocusPattern
{
public:
    using ControlPointMap = std::map<WellAddress, FocusInfo>;
    using ControlImageMap = std::map<WellAddress, framedata::HardwareAutofocus>;

    /// A sub-context "DefineFocus" of the global diagnostics context when one is recording.
    DefineFocusPattern();
    ~DefineFocusPattern();
    DefineFocusPattern(const DefineFocusPattern& other);
    DefineFocusPattern& operator=(const DefineFocusPattern& other);

    /// In visiting order.
    const LocationList& focusPoints() const;
    const ControlPointMap& controlPoints() const;
    const ControlImageMap& controlImages() const;
    /// The "DefineFocus" context of this pattern's diagnostics; empty when none was recording.
    const std::shared_ptr<diagnostics::Context>& context() const;

    /// Empties everything, then lists the focus points of every area in list order (a well of two
    /// areas twice), each at the plate's z focus margin; a free-navigation spot at the centre of
    /// a focus point's well (which matches only on a plate whose margin is 0) gives that well a
    /// control point at the spot's height, unless it has one. Corners in the wrong order leave
    /// with zv::RuntimeError, the earlier areas' points listed.
    void generateFocusPattern(const ParametrizedAreaList& areas,
                              const std::map<Location, FreeNavInfo>& freeNavigationLocations, const WellPlate& plate,
                              unsigned int maxFocusStep);

    bool isControlPoint(const Location& location) const;
    void setFocusFor(const Location& location, const FocusInfo& focus);
    void setAFImageFor(const Location& location, const framedata::HardwareAutofocus& image);
    /// Empties the control points, the control images and the focus points.
    void reset();
    /// The added locations become the focus points, in a nearest-neighbour visiting order; the
    /// removed ones lose their control point and image. Control points of other wells remain.
    void updateFocusLocations(const LocationList& addedLocations, const LocationList& removedLocations);

protected:
    /// Indices over [first, last], both ends included, consecutive ones at most about maxStep
    /// apart and spread symmetrically; a maxStep of 0 counts as 1. last < first logs and throws
    /// zv::RuntimeError "Wrong indices: <first> - <last>".
    static std::vector<int> indicesFor(int first, int last, unsigned int maxStep);

private:
    std::shared_ptr<diagnostics::Context> diagnosticsContext;
    LocationList focusPointList;
    ControlPointMap controlPointMap;
    ControlImageMap controlImageMap;
};

} // namespace zv::acquisition
