#include "acquisition/focus/DefineFocusHelper.h"

#include "focus/DefineFocusHelper_P.h"

#include <acquisition/FocusMap.h>
#include <acquisition/interpolation/Interpolators.h>
#include <acquisition/acquisition_utils.h>

#include <definitions/stage/WellPlate.h>
#include <logging/Guard.h>
#include <logging/Logger.h>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

} // namespace

std::string str(DefineFocusHelper::ErrorCode code)
{
    switch (code) {
    case DefineFocusHelper::Success:
        return "Success";
    case DefineFocusHelper::SpotNotDetected:
        return "SpotNotDetected";
    case DefineFocusHelper::LogicError:
        return "LogicError";
    }
    log()->error("{}:{} Unknown error code: {}", ZV_HERE, static_cast<int>(code));
    return "";
}

DefineFocusHelper::DefineFocusHelper(Api& api, std::unique_ptr<zv::WellPlate>& wellplate, StageWrapper& stage,
                                     FreeNavigation& freeNavigation, bool saveAutofocusImages)
    : d(new DefineFocusHelper_P(api, wellplate, stage, freeNavigation, saveAutofocusImages, this))
{
}

DefineFocusHelper::~DefineFocusHelper()
{
    delete d;
}

namespace {

/// The web page calls these through its channel, which has no use for an exception: a failure is
/// logged and reported as a LogicError of the current location; the call gives fallback.
template <class Result, class Call>
Result guarded(DefineFocusHelper& q, DefineFocusHelper_P& d, Result fallback, Call&& call)
{
    return logger::guard("Acquisition", ZV_HERE, "Defining the focus failed", call, [&](const std::string& what) {
        emit q.focusDefined(DefineFocusHelper::LogicError, what, d.currentLocation);
        return std::move(fallback);
    });
}

template <class Call>
void guarded(DefineFocusHelper& q, DefineFocusHelper_P& d, Call&& call)
{
    guarded(q, d, 0, [&] {
        call();
        return 0;
    });
}

} // namespace

void DefineFocusHelper::loadWellplate(std::unique_ptr<zv::WellPlate>&& wellplate)
{
    guarded(*this, *d, [&] { d->loadWellplate(std::move(wellplate)); });
}

void DefineFocusHelper::unloadWellplate()
{
    guarded(*this, *d, [&] { d->unloadWellplate(); });
}

void DefineFocusHelper::setParametrizedAreas(const ParametrizedAreaList& areas)
{
    guarded(*this, *d, [&] { d->setParametrizedAreas(areas); });
}

void DefineFocusHelper::resetParametrizedAreas()
{
    guarded(*this, *d, [&] { d->resetParametrizedAreas(); });
}

void DefineFocusHelper::setFocus()
{
    guarded(*this, *d, [&] { d->setFocus(); });
}

bool DefineFocusHelper::done() const
{
    return d->done;
}

std::size_t DefineFocusHelper::totalLocationsToDo() const
{
    return d->totalLocationsToDo();
}

void DefineFocusHelper::moveToLocation(const zv::Location& location)
{
    guarded(*this, *d, [&] { d->moveToLocation(location); });
}

bool DefineFocusHelper::moveZFocus(DistanceMicrometres z)
{
    return guarded(*this, *d, false, [&] { return d->moveZFocus(z.count()); });
}

bool DefineFocusHelper::moveToGridscan(unsigned gridscanSize, unsigned gridscanIndex)
{
    return guarded(*this, *d, false, [&] { return d->moveToGridscan(gridscanSize, gridscanIndex); });
}

zv::Location DefineFocusHelper::currentLocation() const
{
    return d->currentLocation;
}

void DefineFocusHelper::resetCurrentLocation()
{
    d->currentLocation = zv::Location(WellAddress(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), ""),
                                      Position(), 0, "location", "Location");
}

zv::InterpolationReport DefineFocusHelper::validateFocusLocations(const zv::LocationList& addedLocations,
                                                                  const zv::LocationList& removedLocations) const
{
    auto& self = const_cast<DefineFocusHelper&>(*this);
    return guarded(self, *d, InterpolationReport(),
                   [&] { return d->validateFocusLocations(addedLocations, removedLocations); });
}

void DefineFocusHelper::updateFocusLocations(const zv::LocationList& addedLocations,
                                             const zv::LocationList& removedLocations)
{
    guarded(*this, *d, [&] { d->updateFocusLocations(addedLocations, removedLocations); });
}

std::pair<bool, std::string> DefineFocusHelper::whiteLightPreview()
{
    return guarded(*this, *d, std::pair<bool, std::string>(false, ""), [&] { return d->whiteLightPreview(); });
}

void DefineFocusHelper::cancelWhiteLightPreview()
{
    d->cancelWhiteLightPreview();
}

zv::FocusMap DefineFocusHelper::focusMap() const
{
    auto& self = const_cast<DefineFocusHelper&>(*this);
    return guarded(self, *d, FocusMap(), [&] { return d->focusMap(); });
}

QJsonObject DefineFocusHelper::focusDzVsRi()
{
    return guarded(*this, *d, QJsonObject(), [&] { return d->focusDzVsRi(); });
}

void DefineFocusHelper::dumpAFImages() const
{
    auto& self = const_cast<DefineFocusHelper&>(*this);
    guarded(self, *d, [&] { d->dumpAFImages(); });
}

} // namespace zv::acquisition
