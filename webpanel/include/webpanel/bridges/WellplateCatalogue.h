#pragma once

// The page's "wellplate_catalogue" object: the plates of the acquisition interface's catalogue
// with the features that apply to the connected microscope, and the check of an acquisition's
// areas against the features of its plate.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

namespace zv::acquisition {
class Api;
}
namespace zv::stage {
class WellplateCatalogue;
}
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class WellplateCatalogue : public QObject
{
    Q_OBJECT
public:
    /// Registers itself as "wellplate_catalogue".
    WellplateCatalogue(WebChannelHelper& channel, zv::acquisition::Api& api);
    ~WellplateCatalogue() override;
    WellplateCatalogue(const WellplateCatalogue&) = delete;
    WellplateCatalogue& operator=(const WellplateCatalogue&) = delete;

public slots:
    /// Entries {"wellplate", "features"} in catalogue order; with onlyAllowed, the 96-well model
    /// that does not match the stage's coordinate system is left out. Empty on failure.
    QJsonArray list(bool onlyAllowed);
    /// {"success", "features"}: whether the settings' areas fit their plate's features.
    QJsonObject validateWellplateFeatures(QJsonObject wpJson);

private:
    zv::acquisition::Api& m_api;
    const zv::stage::WellplateCatalogue& m_catalogue;
};

} // namespace zv::webpanel::widgets
