#include "hardware/testing/LedSourceStub.h"

#include <hardware/Disconnection.h>

#include <definitions/fluo/FluoParameters.h>

namespace zv::devices::testing {

bool LedSourceStub::setConfiguration(const std::string& key, bool persist)
{
    if (configurations.count(key) == 0)
        return false;
    configuration = key;
    states = {};
    lit = false;
    if (persist)
        persistedConfiguration = key;
    return true;
}

std::vector<zv::FluoChannel> LedSourceStub::channels() const
{
    const auto found = configurations.find(configuration);
    return found == configurations.end() ? std::vector<zv::FluoChannel>{} : found->second;
}

void LedSourceStub::switchOff()
{
    if (!ready)
        throw Disconnection(ModuleType::Fluo, "not ready to switch off");
    ++switchOffs;
    lit = false;
}

void LedSourceStub::select(const zv::FluoParameters& parameters)
{
    if (!ready)
        throw Disconnection(ModuleType::Fluo, "not ready to select");
    selections.push_back(parameters);
    const auto served = channels();
    FluoChannelStateArray selected{};
    for (std::size_t led = 0; led < selected.size() && led < served.size(); ++led) {
        if (served[led] == parameters.fluoChannel())
            selected[led] = {true, static_cast<std::int32_t>(parameters.intensity().value())};
    }
    states = selected;
    lit = true;
}

} // namespace zv::devices::testing
