#pragma once

// The fluorescence set-up state of the acquisition Api as the page sees it: a state wrapper with
// one slot through which the page replaces the parameters of the running fluorescence preview.

#include <webpanel/bridges/QStateWrapper.h>

#include <QJsonObject>

namespace zv::acquisition {
class Api;
}

namespace zv::webpanel::widgets {

class FluoSetupStateWrapper : public QStateWrapper
{
    Q_OBJECT

public:
    /// Wraps the Api's fluorescence set-up state; the Api must outlive the wrapper.
    explicit FluoSetupStateWrapper(zv::acquisition::Api& api);
    ~FluoSetupStateWrapper() override;

public slots:
    /// obj is the property form of a "fluo_parameters" record, handed to the Api whatever the
    /// state. A record that does not read is logged and dropped; the page is not told.
    void setFluoParameters(QJsonObject obj);

private:
    zv::acquisition::Api& m_api;
};

} // namespace zv::webpanel::widgets
