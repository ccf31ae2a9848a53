#include "webpanel/bridges/WellplateCatalogue.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/WebChannelHelper.h"

#include <acquisition/Api.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <definitions/stage/WellplateFeatures.h>
#include <devices/CapabilitiesDescription.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>

#include <boost/uuid/uuid_io.hpp>

#include <memory>

namespace zv::webpanel::widgets {

namespace {

zv::ZvModel connectedModel(zv::acquisition::Api& api)
{
    return zv::modelFromId(api.description().model().value());
}

QJsonObject failedValidation()
{
    return QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("features"), QJsonObject{}}};
}

} // namespace

WellplateCatalogue::WellplateCatalogue(WebChannelHelper& channel, zv::acquisition::Api& api)
    : m_api(api), m_catalogue(api.wellplateCatalogue())
{
    channel.registerObject(QStringLiteral("wellplate_catalogue"), this);
}

WellplateCatalogue::~WellplateCatalogue() = default;

QJsonArray WellplateCatalogue::list(bool onlyAllowed)
{
    return logger::guard(LOGGER_NAME, ZV_HERE, "Cannot list wellplates", [&]() -> QJsonArray {
        const bool connected = m_api.capabilities().hasMorvaneConnected().value();
        const zv::ZvModel model = connectedModel(m_api);
        const zv::WellplateType type =
            zv::CoordinateSystem::wellplateTypeFromString(m_catalogue.coordinates().wellplateType().value());
        const std::string model14mm = boost::uuids::to_string(zv::stage::WellplateCatalogue::model96Wells14mm);
        const std::string model6mm = boost::uuids::to_string(zv::stage::WellplateCatalogue::model96Wells6mm);

        QJsonArray entries;
        for (const auto& [uuid, plate] : m_catalogue) {
            const std::string uuidText = boost::uuids::to_string(uuid);
            if (onlyAllowed
                && ((uuidText == model14mm && type != zv::WellplateType::WP_14mm)
                    || (uuidText == model6mm && type != zv::WellplateType::WP_6mm))) {
                continue;
            }
            const zv::stage::WellplateFeatures& features = connected ? zv::stage::WellplateFeatures::load(plate, model)
                                                                     : zv::stage::WellplateFeatures::placeHolder();
            entries.append(QJsonObject{{QStringLiteral("features"), propertyToQJson(features)},
                                       {QStringLiteral("wellplate"), propertyToQJson(plate)}});
        }
        return entries;
    });
}

QJsonObject WellplateCatalogue::validateWellplateFeatures(QJsonObject wpJson)
{
    return logger::guard(
        LOGGER_NAME, ZV_HERE, "couldn't validate the wellplate",
        [&] {
            const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(wpJson));
            if (!group) {
                throw zv::ValidationError("The acquisition settings are not a group");
            }
            const zv::AcquisitionSettings settings(*group);
            const zv::stage::WellplateFeatures features =
                zv::stage::WellplateFeatures::load(settings.wellplate(), connectedModel(m_api));
            if (features.validateSettings(settings.areas())) {
                return QJsonObject{{QStringLiteral("success"), true},
                                   {QStringLiteral("features"), propertyToQJson(features)}};
            }
            return failedValidation();
        },
        [] { return failedValidation(); });
}

} // namespace zv::webpanel::widgets
