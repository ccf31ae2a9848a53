#include "webpanel/bridges/AcquisitionBridge.h"

#include "impl/RecordFromJson.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/bridges/AcquisitionStateWrapper.h"
#include "webpanel/bridges/DefineFocusBridge.h"
#include "webpanel/bridges/FluoSetupStateWrapper.h"
#include "webpanel/bridges/FreeNavigationBridge.h"
#include "webpanel/bridges/QStateWrapper.h"

#include <acquisition/Api.h>
#include <acquisition/AskFromIdle.h>
#include <acquisition/FocusMap.h>
#include <acquisition/FreeNavigation.h>
#include <acquisition/SentSetup.h>
#include <acquisition/acquisition_utils.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/WaitForReconnectionState.h>
#include <acquisition/state/WhiteLightState.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/LocalTranslation.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <properties/composite_types/Size2DProperty.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QElapsedTimer>
#include <QFuture>
#include <QTimer>

#include <optional>

namespace zv::webpanel::widgets {

namespace {

/// The field of view the page assumes before the instrument's own translation vectors are used.
constexpr double APPROXIMATE_FOV_MICROMETRES = 90.0;

const QString NO_PLATE = QStringLiteral("No well plate loaded");

/// The child of the property JSON record called name; an empty object without one.
QJsonObject childNamed(const QJsonObject& record, const QString& name)
{
    for (const QJsonValue& child : record.value(QStringLiteral("value")).toArray()) {
        if (child.toObject().value(QStringLiteral("name")).toString() == name)
            return child.toObject();
    }
    return {};
}

/// The refusal of a set-up whose area came without its grid scan, empty for none: the record's
/// own text names the child alone.
QString areaWithoutGrid(const QJsonObject& setup)
{
    const QJsonObject areas = childNamed(childNamed(setup, QString::fromStdString(zv::AcquisitionSettings::prop_key())),
                                         QString::fromStdString(zv::acquisition::ParametrizedAreaList::prop_key()));
    for (const QJsonValue& area : areas.value(QStringLiteral("value")).toArray()) {
        if (childNamed(area.toObject(), QString::fromStdString(zv::acquisition::GridScan::prop_key())).isEmpty()) {
            const QString name =
                childNamed(area.toObject(), QStringLiteral("area_name")).value(QStringLiteral("value")).toString();
            return QStringLiteral("The area %1 of the set-up has no grid scan").arg(name);
        }
    }
    return {};
}

} // namespace

struct AcquisitionBridge::Private
{
    zv::acquisition::Api& api;
    std::unique_ptr<zv::WellPlate>& wellplate;
    std::unique_ptr<FreeNavigationBridge>& freeNavigation;
    DefineFocusBridge& defineFocus;

    /// The loaded plate, the overlap and the instrument's vectors; the plate must be loaded.
    zv::acquisition::InstrumentFrame frame() const
    {
        return {*wellplate, api.gridscanOverlap(),
                api.acquiringState()->localTranslationVectors(api.gridscanOverlap())};
    }
};

AcquisitionBridge::AcquisitionBridge(WebChannelHelper& channel, zv::acquisition::Api& api,
                                     zv::framedata::IImageDispatcher& dispatcher,
                                     zv::storage::OpenedFilesCoordinator& coordinator,
                                     std::unique_ptr<zv::WellPlate>& wellplate,
                                     std::unique_ptr<FreeNavigationBridge>& freeNavigation,
                                     DefineFocusBridge& defineFocus)
    : m_d(std::make_unique<Private>(Private{api, wellplate, freeNavigation, defineFocus}))
{
    m_acquiringWrapper = std::make_unique<AcquisitionStateWrapper>(api, dispatcher, coordinator);
    m_whiteLightWrapper = std::make_unique<QStateWrapper>(api, zv::acquisition::Activity::WhiteLight);
    m_fluoWrapper = std::make_unique<FluoSetupStateWrapper>(api);
    m_idleWrapper = std::make_unique<QStateWrapper>(api, zv::acquisition::MachineRest::Idle);
    m_idleCantAcquireWrapper = std::make_unique<QStateWrapper>(api, zv::acquisition::MachineRest::CannotAcquire);
    connect(&api, &zv::acquisition::Api::restChanged, this, [this](zv::acquisition::MachineRest rest, bool reached) {
        if (rest == zv::acquisition::MachineRest::WaitingForMicroscope)
            emit readyStatusChanged(!reached);
    });
    channel.registerObject(QStringLiteral("acquisition"), this);
    channel.registerObject(QStringLiteral("acquisition_acquiring_state"), m_acquiringWrapper.get());
    channel.registerObject(QStringLiteral("acquisition_whitelight_state"), m_whiteLightWrapper.get());
    channel.registerObject(QStringLiteral("acquisition_fluo_state"), m_fluoWrapper.get());
    channel.registerObject(QStringLiteral("acquisition_idle_state"), m_idleWrapper.get());
    channel.registerObject(QStringLiteral("acquisition_idle_cant_acquire_state"), m_idleCantAcquireWrapper.get());
}

AcquisitionBridge::~AcquisitionBridge()
{
    // The wrappers go in the reverse order of their construction.
    m_idleCantAcquireWrapper.reset();
    m_idleWrapper.reset();
    m_fluoWrapper.reset();
    m_whiteLightWrapper.reset();
    m_acquiringWrapper.reset();
}

AcquisitionStateWrapper& AcquisitionBridge::acquiringStateWrapper()
{
    return *m_acquiringWrapper;
}

void AcquisitionBridge::startWhitelight()
{
    guardSlot(ZV_HERE, "startWhitelight", [&] { m_d->api.startWhiteLight(); });
}

void AcquisitionBridge::stopAndWaitForIdle(const char* what, void (zv::acquisition::Api::*stop)())
{
    zv::acquisition::Api& api = m_d->api;
    // Asked from inside the wait, so that the page is served from the request on.
    const QFuture<void> rest = zv::acquisition::reachIdle(
        api,
        [this, stop] {
            QTimer::singleShot(0, this, [this, stop] { guardSlot(ZV_HERE, "stop", [&] { (m_d->api.*stop)(); }); });
        },
        zv::acquisition::IDLE_WAIT_LIMIT);
    zv::waitServingEvents(rest);
    if (!api.idleState()->active()) {
        bool timedOut = false;
        try {
            QFuture<void>(rest).waitForFinished();
        } catch (const zv::CallFailure& failure) {
            timedOut = failure.reason() == zv::CallFailure::Reason::TimedOut;
        }
        webpanelLog()->warn("{}:{} {} ended its wait without reaching idle{}", ZV_HERE, what,
                            timedOut ? " (time limit reached)" : "");
    }
}

void AcquisitionBridge::stopWhitelight()
{
    guardSlot(ZV_HERE, "stopWhitelight", [&] {
        if (!m_d->api.whiteLightState()->active())
            return;
        stopAndWaitForIdle("stopWhitelight", &zv::acquisition::Api::stopWhiteLight);
    });
}

void AcquisitionBridge::startFluo(QJsonObject obj)
{
    guardSlot(ZV_HERE, "startFluo", [&] {
        try {
            m_d->api.startFluoSetup(recordFromQJson<zv::FluoParameters>(obj));
        } catch (const zv::ValidationError& e) {
            webpanelLog()->warn("{}:{} Couldn't start FluoSetup: {}", ZV_HERE, e.what());
        }
    });
}

void AcquisitionBridge::stopFluo()
{
    guardSlot(ZV_HERE, "stopFluo", [&] {
        if (!m_d->api.fluoSetupState()->active())
            return;
        stopAndWaitForIdle("stopFluo", &zv::acquisition::Api::stopFluoSetup);
    });
}

void AcquisitionBridge::fluoShot(QJsonObject obj)
{
    guardSlot(ZV_HERE, "fluoShot", [&] {
        try {
            m_d->api.takeFluoShot(recordFromQJson<zv::FluoParameters>(obj));
        } catch (const zv::ValidationError& e) {
            webpanelLog()->warn("{}:{} Couldn't start FluoShot: {}", ZV_HERE, e.what());
        }
    });
}

QJsonObject AcquisitionBridge::estimateDuration(QJsonObject obj)
{
    return logger::guard(LOGGER_NAME, ZV_HERE, "Could not estimate time", [&]() -> QJsonObject {
        const auto setup = recordFromQJson<zv::SetupMetadata>(obj);
        const zv::acquisition::EstimatedDuration duration = m_d->api.estimatedDuration(setup.acquisitionSettings());
        return QJsonObject{{QStringLiteral("cycleDuration"), duration.cycleDuration.count()},
                           {QStringLiteral("totalDuration"), duration.totalDuration.count()}};
    });
}

QJsonArray AcquisitionBridge::completeSetup(QJsonObject obj)
{
    const auto refused = [](const QString& text) {
        webpanelLog()->warn("{}:{} Couldn't complete the set-up: {}", ZV_HERE, text.toStdString());
        return QJsonArray{false, text};
    };
    return guardSlot(
        ZV_HERE, "completeSetup",
        [&] {
            if (!m_d->wellplate)
                return refused(NO_PLATE);
            try {
                auto setup = recordFromQJson<zv::SetupMetadata>(obj);
                zv::LocationList visited;
                if (m_d->freeNavigation) {
                    // The map is ordered by location: the list is in ascending order.
                    for (const auto& [location, info] : m_d->freeNavigation->freeNavigationLocations())
                        visited.push_back(location);
                }
                zv::acquisition::completeSetup(setup, visited, m_d->frame());
                return QJsonArray{true, propertyToQJson(setup)};
            } catch (const std::exception& e) {
                return refused(QString::fromUtf8(e.what()));
            }
        },
        QJsonArray{false, QStringLiteral("Couldn't complete the set-up")});
}

QJsonArray AcquisitionBridge::startAcquiring(QJsonObject obj)
{
    const auto refused = [](const QString& text) { return QJsonArray{false, text}; };
    return guardSlot(
        ZV_HERE, "startAcquiring",
        [&] {
            zv::acquisition::Api& api = m_d->api;
            if (!m_d->wellplate) {
                webpanelLog()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, NO_PLATE.toStdString());
                return refused(NO_PLATE);
            }
            if (const QString text = areaWithoutGrid(obj); !text.isEmpty()) {
                webpanelLog()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, text.toStdString());
                return refused(text);
            }
            try {
                auto setup = recordFromQJson<zv::SetupMetadata>(obj);
                // Run as sent: a set-up not completed for this instrument is refused, not mended.
                const std::string problem = zv::acquisition::sentSetupProblem(setup, m_d->frame());
                if (!problem.empty()) {
                    webpanelLog()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, problem);
                    return refused(QString::fromStdString(problem));
                }
                m_d->defineFocus.dumpAFImages();
                // Outside idle the run first brings the machine there: the page hears whether it
                // then began (its next phase) or why not.
                bool reaching = false;
                // A set-up the acquisition refuses as it is entered ends the run while it begins,
                // from idle within the call itself: its Failed follows its beginning at once.
                std::optional<QString> failure;
                {
                    // Ended however run ends: a refusal it throws must not leave the phases
                    // writing into this frame.
                    struct Listening
                    {
                        QMetaObject::Connection connection;
                        ~Listening() { QObject::disconnect(connection); }
                    };
                    const Listening listening{connect(
                        &api, &zv::acquisition::Api::runPhaseChanged, this,
                        [&reaching, &failure](zv::acquisition::RunPhase phase, const QString& reason) {
                            reaching = reaching || phase == zv::acquisition::RunPhase::ReachingIdle;
                            if (phase == zv::acquisition::RunPhase::Failed && !failure)
                                failure = reason;
                        },
                        Qt::DirectConnection)};
                    api.run(setup, m_d->defineFocus.focusMap());
                    if (reaching && !failure) {
                        const auto next = zv::nextEmission(&api, &zv::acquisition::Api::runPhaseChanged,
                                                           zv::acquisition::IDLE_WAIT_LIMIT * 2);
                        zv::waitServingEvents(next);
                    }
                }
                if (failure) {
                    webpanelLog()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, failure->toStdString());
                    return refused(*failure);
                }
            } catch (const zv::ValidationError& e) {
                webpanelLog()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, e.what());
                return refused(QString::fromUtf8(e.what()));
            } catch (const std::exception& e) {
                // Not a refusal of the set-up, but the page still learns why nothing started.
                webpanelLog()->error("{}:{} Couldn't start Acquisition: {}", ZV_HERE, e.what());
                return refused(QString::fromUtf8(e.what()));
            }
            return QJsonArray{true, QStringLiteral("Success")};
        },
        refused(QStringLiteral("Couldn't start the acquisition")));
}

void AcquisitionBridge::abortAcquisition()
{
    guardSlot(ZV_HERE, "abortAcquisition", [&] { m_d->api.abortAcquisition(); });
}

bool AcquisitionBridge::isReady()
{
    return guardSlot(ZV_HERE, "isReady", [&] { return !m_d->api.waitForDeviceState()->active(); });
}

bool AcquisitionBridge::isWaitingForReconnection()
{
    return guardSlot(ZV_HERE, "isWaitingForReconnection",
                     [&] { return m_d->api.waitForReconnectionState()->active(); });
}

void AcquisitionBridge::userCancelWaitingForReconnection()
{
    guardSlot(ZV_HERE, "userCancelWaitingForReconnection", [&] { m_d->api.waitForReconnectionState()->cancelWait(); });
}

QJsonObject AcquisitionBridge::generateApproximativeGridscan(int width, int height)
{
    return guardSlot(ZV_HERE, "generateApproximativeGridscan", [&] {
        if (width < 0 || height < 0) {
            webpanelLog()->error("{}:{} Invalid gridscan size {} x {}", ZV_HERE, width, height);
            return QJsonObject{};
        }
        // Built once: the overlap is fixed while the Api exists.
        static const zv::acquisition::LocalTranslationVectors approximate = [this] {
            const double step = (1.0 - m_d->api.gridscanOverlap()) * APPROXIMATE_FOV_MICROMETRES * 1e-6;
            return zv::acquisition::LocalTranslationVectors{
                zv::Size2DProperty(zv::Distance(step), zv::Distance(0.0), "approx_Vx", ""),
                zv::Size2DProperty(zv::Distance(0.0), zv::Distance(-step), "approx_Vy", "")};
        }();
        return propertyToQJson(zv::acquisition::GridScan::generateGridscan(static_cast<unsigned>(width),
                                                                           static_cast<unsigned>(height), approximate));
    });
}

QJsonObject AcquisitionBridge::fieldOfViewWithoutOverlap()
{
    return guardSlot(ZV_HERE, "fieldOfViewWithoutOverlap",
                     [&] { return propertyToQJson(zv::acquisition::details::fieldOfViewWithoutOverlap(m_d->api)); });
}

} // namespace zv::webpanel::widgets
