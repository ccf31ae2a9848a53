#pragma once

#include <acquisition/AcquisitionPlan.h>
#include <acquisition/AskFromIdle.h>
#include <acquisition/focus/DefineFocusHelper.h>
#include <acquisition/focus/DefineFocusPattern.h>

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <QFuture>
#include <QJsonObject>

class QAbstractState;

namespace zv {
struct FocusMap;
class IWellplateInterpolation;
template <typename T>
class PlaneData;
class WellPlate;
namespace diagnostics {
class Context;
}
} // namespace zv

namespace zv::acquisition {

class Api;
class FreeNavigation;
class StageWrapper;

/// One entry of the diagnostics' focus texts: "<well>":<z in um rounded to one decimal>.
std::string focusEntryText(const std::string& wellName, double zMetres);

class DefineFocusHelper_P
{
public:
    /// Counts an operation that runs local loops for as long as it lives.
    class Busy
    {
    public:
        explicit Busy(int& count) : m_count(count) { ++m_count; }
        ~Busy() { --m_count; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        int& m_count;
    };

    /// How a wait for the idle state ended.
    enum class WaitEnd
    {
        Idle,
        DeviceLost,
        TimedOut,
    };

    /// Long enough for a sensitivity calibration on a loaded machine; only a microscope that never
    /// answers reaches it.
    static constexpr std::chrono::minutes waitTimeout{5};
    /// A wait for the microscope that lasts this long is a lost device (a shorter one is the
    /// machine settling after a stop, or a device found again at once).
    static constexpr std::chrono::milliseconds settleLimit{DEVICE_SETTLE_LIMIT};

    DefineFocusHelper_P(Api& api, std::unique_ptr<zv::WellPlate>& wellplate, StageWrapper& stage,
                        FreeNavigation& freeNavigation, bool saveAutofocusImages, DefineFocusHelper* q);
    ~DefineFocusHelper_P();

    void loadWellplate(std::unique_ptr<zv::WellPlate>&& plate);
    void unloadWellplate();
    void setParametrizedAreas(const ParametrizedAreaList& newAreas);
    void resetParametrizedAreas();
    void setFocus();
    std::size_t totalLocationsToDo() const;
    bool moveToLocation(const zv::Location& location);
    bool moveZFocus(double zMicrometres);
    bool moveToGridscan(unsigned gridscanSize, unsigned gridscanIndex);
    zv::InterpolationReport validateFocusLocations(const zv::LocationList& addedLocations,
                                                   const zv::LocationList& removedLocations) const;
    void updateFocusLocations(const zv::LocationList& addedLocations, const zv::LocationList& removedLocations);

    std::pair<bool, std::string> whiteLightPreview();
    void cancelWhiteLightPreview();
    zv::FocusMap focusMap() const;
    QJsonObject focusDzVsRi();
    void dumpAFImages() const;

    void moveToNextFocus();
    bool moveToLocationAndWait(const zv::Location& location);
    void setupWellplateFitter(const ParametrizedAreaList& newAreas);
    zv::Position theoreticalPosition(zv::Location location);
    void resetWellplate();

    /// Posts leave (when given) and runs a local loop until the machine rests: in idle, or where a
    /// device is lost (a wait for it that outlasts the settle after a stop), or the time-out passes.
    WaitEnd reachIdle(const std::function<void()>& leave);
    /// Settles where the machine is, then asks for activity from idle (posted; asked again when
    /// the machine dropped it) and runs a local loop until the machine rests after it.
    WaitEnd askAndFollow(const QAbstractState& activity, const std::function<void()>& ask);
    /// How a wait on the one path ended: its future, and the idle state read once it settled (a
    /// wait for the microscope that followed an idle entry of the wait is waited out first).
    WaitEnd endOf(const QFuture<void>& rest, const int& idleEntries);
    /// Logs the refusal when a wait runs (the operation would replace what the wait works on).
    bool refusedWhileWaiting(const char* operation) const;
    void dumpSensitivityImage(double dzMicrometres, const zv::PlaneData<unsigned char>& image);
    /// The pattern's diagnostics context, else the global one (may be empty).
    std::shared_ptr<diagnostics::Context> diagnosticsContext() const;

    Api& acquisitionApi;
    StageWrapper& stage;
    std::unique_ptr<zv::WellPlate>& wellplate;
    FreeNavigation& freeNavigation;
    zv::Location currentLocation;
    std::unique_ptr<DefineFocusPattern> pattern;
    std::unique_ptr<zv::IWellplateInterpolation> interpolator;
    ParametrizedAreaList areas;
    /// The areas' plan, made with them: the wells the preview visits and the focus map covers.
    AcquisitionPlan plan;
    double maxDz;
    /// Index of the next focus point in the pattern's list; at or past its end when none is left.
    std::size_t nextFocus = 0;
    bool done = false;
    bool sensitivityCalibrated = false;
    bool saveAutofocusImages;
    DefineFocusHelper* q;
    std::atomic<bool> cancelRequested{false};
    /// Local waits running (they nest when the page calls in during one).
    int waits = 0;
};

} // namespace zv::acquisition
