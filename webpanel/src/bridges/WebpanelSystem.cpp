#include "webpanel/bridges/WebpanelSystem.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/bridges/DeviceInformations.h"

#include <foundation/Features.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <QDesktopServices>
#include <QMetaObject>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <array>

namespace zv::webpanel::widgets {

namespace {

// In this order; the first is the default.
const std::array<QString, 3> ALLOWED_PREFERENCES{QStringLiteral("zv/select-homepage-mode"),
                                                 QStringLiteral("zv/home?homePagePreference=light"),
                                                 QStringLiteral("zv/home?homePagePreference=full")};
const QString LEGACY_PREFIX = QStringLiteral("zvk1");

bool isOpenableScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto");
}

} // namespace

class WebpanelSystem::Private
{
public:
    Private(WebpanelSystem& q, const std::unique_ptr<DeviceInformations>& deviceInformations, QObject& window)
        : q(q), deviceInformations(deviceInformations), window(window)
    {
    }

    void emitWindowSignal(const char* signal)
    {
        if (!QMetaObject::invokeMethod(&window, signal, Qt::DirectConnection)) {
            webpanelLog()->error("{}:{} The window has no signal {}", ZV_HERE, signal);
        }
    }

    WebpanelSystem& q;
    const std::unique_ptr<DeviceInformations>& deviceInformations;
    QObject& window;
    QSettings settings;
};

WebpanelSystem::WebpanelSystem(WebChannelHelper& channel, const std::unique_ptr<DeviceInformations>& deviceInformations,
                               QObject& window)
    : m_d(std::make_unique<Private>(*this, deviceInformations, window))
{
    channel.registerObject(QStringLiteral("system"), this);
}

WebpanelSystem::~WebpanelSystem() = default;

void WebpanelSystem::ready()
{
    m_d->emitWindowSignal("ready");
}

void WebpanelSystem::homePageReady()
{
    if (m_d->deviceInformations) {
        m_d->deviceInformations->homePageShown();
    } else {
        webpanelLog()->warn("{}:{} No device information to release at home page", ZV_HERE);
    }
    m_d->emitWindowSignal("homePageReady");
}

QString WebpanelSystem::softwareVersion()
{
    return QString::fromStdString(zv::VersionNumber::currentVersion.str(false));
}

void WebpanelSystem::openUrl(QString url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || !isOpenableScheme(parsed)) {
        webpanelLog()->warn("{}:{} Refused to open the link {}: only http, https and mailto links are opened", ZV_HERE,
                            url.toStdString());
        return;
    }
    QDesktopServices::openUrl(parsed);
}

void WebpanelSystem::resetHomePagePreference()
{
    m_d->settings.remove(QLatin1String(HOME_PAGE_PREFERENCE_KEY));
}

void WebpanelSystem::setHomePagePreference(QString preference)
{
    m_d->settings.setValue(QLatin1String(HOME_PAGE_PREFERENCE_KEY), preference);
}

QString WebpanelSystem::getHomePagePreference()
{
    QString preference =
        m_d->settings.value(QLatin1String(HOME_PAGE_PREFERENCE_KEY), ALLOWED_PREFERENCES.front()).toString();
    if (preference.startsWith(LEGACY_PREFIX)) {
        const QStringList parts = preference.split(QLatin1Char('/'), Qt::KeepEmptyParts);
        // Without a "/" there is no route left to keep: the stored value becomes the default.
        preference = parts.size() > 1 ? QStringLiteral("zv/") + parts.at(1) : ALLOWED_PREFERENCES.front();
        m_d->settings.setValue(QLatin1String(HOME_PAGE_PREFERENCE_KEY), preference);
    }
    for (const QString& allowed : ALLOWED_PREFERENCES) {
        if (preference == allowed) {
            return preference;
        }
    }
    return ALLOWED_PREFERENCES.front();
}

QJsonObject WebpanelSystem::featureFlags()
{
    QJsonObject flags;
    for (const auto& [name, flag] : zv::Features::list) {
        flags.insert(QString::fromStdString(name), static_cast<bool>(flag));
    }
    return flags;
}

} // namespace zv::webpanel::widgets
