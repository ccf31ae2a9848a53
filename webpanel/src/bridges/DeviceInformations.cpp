/*
 * Publishes the microscope's description, capabilities and status notices to a web page as the
 * channel object device_informations. Private subscribes to the acquisition API and to the device
 * info. Changes of description and capabilities go out at once as JSON, while notices about
 * firmware updates and an unsigned configuration file are held back until the page calls
 * homePageShown, and pass straight through afterwards. A recursive mutex covers the hold-back
 * state, so that a notice is either remembered for homePageShown or emitted directly. The
 * remaining slots forward to the API inside guardSlot.
 */
#include "webpanel/bridges/DeviceInformations.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <acquisition/Api.h>
#include <definitions/MicroscopeDescription.h>
#include <devices/CapabilitiesDescription.h>
#include <devices/MorvaneInfo.h>
#include <logging/Logger.h>

#include <mutex>

namespace zv::webpanel::widgets {

class DeviceInformations::Private
{
public:
    Private(DeviceInformations& q, const zv::devices::MorvaneInfo& morvaneInfo, zv::acquisition::Api& api,
            bool configFileValidationDisabled)
        : q(q), morvaneInfo(morvaneInfo), api(api)
    {
        // With q as the context object, Qt drops these connections when q is destroyed and runs
        // the lambdas in q's thread if the sender emits from another one.
        QObject::connect(&api, &zv::acquisition::Api::morvaneDescriptionChanged, &q,
                         [this](const zv::MicroscopeDescription& description) {
                             emit this->q.microscopeDescriptionChanged(propertyToQJson(description));
                         });
        QObject::connect(&api, &zv::acquisition::Api::morvaneCapabilitiesChanged, &q,
                         [this](const zv::devices::CapabilitiesDescription& capabilities) {
                             emit this->q.capabilitiesChanged(propertyToQJson(capabilities));
                         });
        QObject::connect(&morvaneInfo, &zv::devices::MorvaneInfo::firmwareUpdating, &q,
                         [this](bool updating) { onFirmwareUpdating(updating); });
        if (configFileValidationDisabled) {
            // The user is not told, but the condition stays visible in the log.
            QObject::connect(&morvaneInfo, &zv::devices::MorvaneInfo::unsignedConfigFile, &q, [] {
                webpanelLog()->warn("{}:{} The configuration file is not signed (validation switched off)", ZV_HERE);
            });
        } else {
            QObject::connect(&morvaneInfo, &zv::devices::MorvaneInfo::unsignedConfigFile, &q,
                             [this] { onUnsignedConfigFile(); });
        }
    }

    void onFirmwareUpdating(bool updating)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Recorded even while held back, and overwritten by the next call: true followed by false
        // before the home page is shown leaves false, so homePageShown then reports no update.
        firmwareUpdating = updating;
        if (!holdingBack) {
            emit q.firmwareUpdatingStatusChanged(updating);
        }
    }

    void onUnsignedConfigFile()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!holdingBack) {
            emit q.configFileIssueDetected(true);
        } else {
            // Several notices arriving before the home page is shown collapse into this one flag,
            // hence into one signal.
            configIssuePending = true;
        }
    }

    // The three references are not owned: the objects behind them must outlive this one.
    DeviceInformations& q;
    const zv::devices::MorvaneInfo& morvaneInfo;
    zv::acquisition::Api& api;
    // Recursive: a receiver of the emitted signals may call homePageShown on this same thread.
    std::recursive_mutex mutex;
    // Starts true and is set to false only by homePageShown; nothing sets it back.
    bool holdingBack = true;
    bool configIssuePending = false;
    bool firmwareUpdating = false;
};

DeviceInformations::DeviceInformations(WebChannelHelper& channel, const zv::devices::MorvaneInfo& morvaneInfo,
                                       zv::acquisition::Api& api, bool configFileValidationDisabled)
    : m_d(std::make_unique<Private>(*this, morvaneInfo, api, configFileValidationDisabled))
{
    // Registered once Private is complete, because the slots the page can then call use m_d.
    channel.registerObject(QStringLiteral("device_informations"), this);
}

DeviceInformations::~DeviceInformations() = default;

void DeviceInformations::homePageShown()
{
    std::lock_guard<std::recursive_mutex> lock(m_d->mutex);
    // Cleared before the signals below go out: a notice raised by one of their receivers on this
    // thread is then emitted directly instead of only being remembered.
    m_d->holdingBack = false;
    if (m_d->configIssuePending) {
        webpanelLog()->info("{}:{} Delayed signalling of unsigned config file", ZV_HERE);
        emit configFileIssueDetected(true);
    }
    if (m_d->firmwareUpdating) {
        webpanelLog()->info("{}:{} Delayed signalling of firmware update", ZV_HERE);
        emit firmwareUpdatingStatusChanged(true);
    }
}

// An exception must not leave a slot through the channel (it would end the application); the
// failure is logged and the neutral answer given.
QJsonObject DeviceInformations::capabilities()
{
    return guardSlot(ZV_HERE, "capabilities", [&] { return propertyToQJson(m_d->api.capabilities()); });
}

QJsonObject DeviceInformations::microscopeDescription()
{
    return guardSlot(ZV_HERE, "microscopeDescription", [&] { return propertyToQJson(m_d->api.description()); });
}

void DeviceInformations::changeFluoConfiguration(QString fluoConfig)
{
    guardSlot(ZV_HERE, "changeFluoConfiguration", [&] { m_d->api.changeFluoConfiguration(fluoConfig); });
}

double DeviceInformations::getWLGain()
{
    return guardSlot(ZV_HERE, "getWLGain", [&] { return m_d->api.getWLGain(); });
}

void DeviceInformations::updateAndSetWLGain(double gain)
{
    guardSlot(ZV_HERE, "updateAndSetWLGain", [&] { m_d->api.updateAndSetWLGain(gain); });
}

} // namespace zv::webpanel::widgets
