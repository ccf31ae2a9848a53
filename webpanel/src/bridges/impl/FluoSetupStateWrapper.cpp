#include "webpanel/bridges/FluoSetupStateWrapper.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"

#include <acquisition/Api.h>
#include <acquisition/state/FluoSetupState.h>
#include <definitions/fluo/FluoParameters.h>
#include <logging/Logger.h>
#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>

#include <memory>

namespace zv::webpanel::widgets {

FluoSetupStateWrapper::FluoSetupStateWrapper(zv::acquisition::Api& api)
    : QStateWrapper(api, zv::acquisition::Activity::FluoSetup), m_api(api)
{
}

FluoSetupStateWrapper::~FluoSetupStateWrapper() = default;

void FluoSetupStateWrapper::setFluoParameters(QJsonObject obj)
{
    guardSlot(ZV_HERE, "setFluoParameters", [&] {
        try {
            const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(obj));
            if (!group) {
                // A record of another shape cannot be the parameters: dropped like an invalid one.
                webpanelLog()->error("{}:{} Validation error: {}", ZV_HERE,
                                     "the fluorescence parameters are not a group");
                return;
            }
            const zv::FluoParameters parameters(*group);
            m_api.updateFluoParameters(parameters);
        } catch (const zv::ValidationError& e) {
            webpanelLog()->error("{}:{} Validation error: {}", ZV_HERE, e.what());
        }
    });
}

} // namespace zv::webpanel::widgets
