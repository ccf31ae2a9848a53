#pragma once

// The page's "device_informations" object: what instrument is connected and what it can do, both
// on request and whenever it changes, and the two conditions the user must be told of (a firmware
// update running, an unsigned configuration file). Those two are held back until the page reports
// its home page shown, then delivered. Lives on the main thread; the microscope's reports may come
// from its device thread and are delivered here through the bridge's own connections.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace zv::devices {
class MorvaneInfo;
}
namespace zv::acquisition {
class Api;
}
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class DeviceInformations : public QObject
{
    Q_OBJECT
public:
    /// configFileValidationDisabled: unsigned configuration files are not reported to the page
    /// (each report is still logged as a warning). Registers itself as "device_informations".
    DeviceInformations(WebChannelHelper& channel, const zv::devices::MorvaneInfo& morvaneInfo,
                       zv::acquisition::Api& api, bool configFileValidationDisabled);
    ~DeviceInformations() override;
    DeviceInformations(const DeviceInformations&) = delete;
    DeviceInformations& operator=(const DeviceInformations&) = delete;

    /// The page shows its home page: stop holding back, and deliver what is pending (again at
    /// each call).
    void homePageShown();

signals:
    void capabilitiesChanged(QJsonObject description);
    void microscopeDescriptionChanged(QJsonObject description);
    void firmwareUpdatingStatusChanged(bool isUpdating);
    void configFileIssueDetected(bool issueDetected);

public slots:
    QJsonObject capabilities();
    QJsonObject microscopeDescription();
    void changeFluoConfiguration(QString fluoConfig);
    double getWLGain();
    void updateAndSetWLGain(double gain);

private:
    class Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
