#pragma once

// The page's "system" object: the two start-up notifications (ready, homePageReady), the
// software version, opening an external link, the remembered home-page mode and the feature
// flags. Main thread only, like every channel object.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class DeviceInformations;

class WebpanelSystem : public QObject
{
    Q_OBJECT
public:
    /// The settings key of the remembered home page.
    static constexpr const char* HOME_PAGE_PREFERENCE_KEY = "webpanel/homePagePreference";
    /// The route of the home-page mode choice, also the answer when no allowed mode is remembered.
    static constexpr const char* SELECT_HOME_PAGE_MODE = "zv/select-homepage-mode";

    /// deviceInformations: the place where the window keeps its device-information bridge, read
    /// at each homePageReady. window: the object whose ready() and homePageReady() signals
    /// announce the page's progress. Registers itself as "system".
    WebpanelSystem(WebChannelHelper& channel, const std::unique_ptr<DeviceInformations>& deviceInformations,
                   QObject& window);
    ~WebpanelSystem() override;
    WebpanelSystem(const WebpanelSystem&) = delete;
    WebpanelSystem& operator=(const WebpanelSystem&) = delete;

public slots:
    void ready();
    void homePageReady();
    QString softwareVersion();
    /// Only http, https and mailto links go to the desktop's handler; anything else could start a
    /// program (file: URLs of executables, custom schemes) and is logged and refused.
    void openUrl(QString url);
    void resetHomePagePreference();
    void setHomePagePreference(QString preference);
    QString getHomePagePreference();
    QJsonObject featureFlags();

private:
    class Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
