#pragma once

// Around the acquisition state as the acquisition machine holds it: idle enters it on a start
// signal carrying the set-up and the initial focus, and each of its three end signals leads back
// to idle. Beside it, a dispatcher of the test's own whose write promises the test settles, and
// callbacks that answer the calibration question as told and record the warnings.

#include <acquisition/FocusMap.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>
#include <acquisition/state/AcquisitionState.h>

#include "TableKind.h"

#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <framestore/IImageDispatcher.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <qtpromise/QPromise.h>

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::acquisition::test {

/// The well A1 (its centre).
inline Location wellA1()
{
    return Location(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
}

/// The 96-well plate placed so that A1 lies within the stage's reach, a millimetre short of rest.
inline WellPlate plateNear(const Position& rest)
{
    const WellPlate unplaced = procedure::test::plate96();
    const Position at = unplaced.convertToAbsolutePosition(wellA1());
    const Position translation(Distance(rest.coord(Axis::X).count() - at.coord(Axis::X).count() - 1e-3),
                               Distance(rest.coord(Axis::Y).count() - at.coord(Axis::Y).count() - 1e-3), Distance(0.0));
    const CoordinateSystem placed(CoordinateSystem::CayleyVector(0.0, 0.0, 0.0), translation, WellplateType::WP_6mm,
                                  IncubatorType::NS);
    return stage::WellplateCatalogue(placed).at(stage::WellplateCatalogue::model96Wells6mm);
}

class StartSignals : public QObject
{
    Q_OBJECT
signals:
    void start(const zv::SetupMetadata& setup, const zv::FocusMap& focus);
    void custom(const zv::acquisition::procedure::CustomAcquisitionParameters& parameters, const zv::FocusMap& focus);
    void none();
    void two(int a, int b);
};

/// Records every call; each write's promise waits until the test settles it (or, when
/// autoFulfil is set, is fulfilled from the event loop).
class HeldDispatcher : public framedata::IImageDispatcher
{
public:
    struct Held
    {
        std::string kind;
        std::optional<QtPromise::QPromise<void>::Resolve> settleResolve;
        std::optional<QtPromise::QPromise<void>::Reject> settleReject;
        void resolve() const { (*settleResolve)(); }
        void reject(const std::runtime_error& error) const { (*settleReject)(error); }
    };

    bool start(const MicroscopeDescription&, const SetupMetadata&, const AlgorithmSettings&,
               const HardwareAutofocusSettings&) override
    {
        ++starts;
        return true;
    }
    void finish(bool failed) override { finishes.push_back(failed); }

    QtPromise::QPromise<void> dispatch(int, const Location&, int, std::size_t, FocusQuality) override
    {
        return held("focusQuality");
    }
    QtPromise::QPromise<void> dispatch(int, const Location&, CalibrationQuality) override
    {
        return held("calibrationQuality");
    }
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack&) override { return held("devel"); }
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& stack, bool withVolume) override
    {
        stacks.push_back(stack);
        return held(withVolume ? "stackWithVolume" : "discardedStack");
    }
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight&) override { return held("whiteLight"); }
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage&) override { return held("fluo"); }
    QtPromise::QPromise<void> dispatch(const framedata::RIVol&) override { return held("volume"); }

    int count(const std::string& kind) const
    {
        int n = 0;
        for (const Held& write : writes)
            n += write.kind == kind ? 1 : 0;
        return n;
    }

    bool autoFulfil = false;
    bool autoReject = false;
    /// Every dispatch throws instead of answering with a promise.
    bool throwOnDispatch = false;
    int starts = 0;
    std::vector<bool> finishes;
    std::vector<Held> writes;
    /// The hologram stacks handed over, in order.
    std::vector<framedata::HoloStack> stacks;

private:
    QtPromise::QPromise<void> held(const std::string& kind)
    {
        Held write;
        write.kind = kind;
        QtPromise::QPromise<void> promise([&write](const QtPromise::QPromise<void>::Resolve& resolve,
                                                   const QtPromise::QPromise<void>::Reject& reject) {
            write.settleResolve.emplace(resolve);
            write.settleReject.emplace(reject);
        });
        if (throwOnDispatch)
            throw std::runtime_error("the vol file could not be made");
        if (autoReject)
            write.reject(std::runtime_error("the disk is full"));
        else if (autoFulfil)
            write.resolve();
        writes.push_back(write);
        return promise;
    }
};

/// Answers the calibration question with the role told, counting the questions; records warnings.
class AnsweringCallbacks : public zv::DefaultAnswerCallbacks
{
public:
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const override
    {
        questions.push_back({icon, title, text, detail, buttons, defaultRole});
        return answer;
    }
    using zv::DefaultAnswerCallbacks::requestChoice;
    void warn(const std::string& title, const std::string& text, const std::string& detail,
              StandardButton close) const override
    {
        warnings.push_back({title, text, detail, close});
    }

    struct Question
    {
        Icon icon;
        std::string title;
        std::string text;
        std::string detail;
        std::map<ButtonRole, std::string> buttons;
        ButtonRole defaultRole;
    };
    struct Warning
    {
        std::string title;
        std::string text;
        std::string detail;
        StandardButton button;
    };
    ButtonRole answer = RejectRole;
    mutable std::vector<Question> questions;
    mutable std::vector<Warning> warnings;
};

} // namespace zv::acquisition::test
