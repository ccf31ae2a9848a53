#include "hardware/fluo/FluoCoolLED.h"

#include "hardware/LogAndThrow.h"
#include "hardware/fluo/FluoCoolLEDSerial.h"
#include "hardware/fluo/FluoTransactions.h"

#include <definitions/fluo/FluoParameters.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>

#include <QSettings>
#include <QThread>

#include <algorithm>

namespace zv::devices {

namespace {

const QString SETTING = QStringLiteral("fluo/config/coolLED/pE-300/configName");
const std::string DEFAULT_CONFIGURATION = "dapi_fitc_tritc";

const IFluoDevice::Configurations CONFIGURATIONS = {
    {"dapi_fitc_tritc", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP}},
    {"fitc_tritc_cy5", {FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}},
    {"dapi_fitc_cy5", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP}},
};

const std::map<std::string, std::string> DISPLAY_NAMES = {
    {"DAPI / FITC / TRITC", "dapi_fitc_tritc"},
    {"FITC / TRITC / Cy5", "fitc_tritc_cy5"},
    {"DAPI / FITC / Cy5", "dapi_fitc_cy5"},
};

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

std::string unknownConfiguration(const std::string& name)
{
    return "Unknown fluo filter configuration \"" + name + "\".";
}

} // namespace

struct FluoCoolLED::Private : DeviceEvents
{
    std::unique_ptr<FluoCoolLEDSerial> serial;
    const DelayProvider* delays = nullptr;
    FluoChannelStates states;
    std::string configuration;
};

FluoCoolLED::FluoCoolLED(std::unique_ptr<FluoCoolLEDSerial> serial, const DelayProvider* delays)
    : m_d(std::make_unique<Private>())
{
    m_d->serial = std::move(serial);
    m_d->delays = &tools::delaysOrDefault(delays);
    FluoCoolLEDSerial* device = m_d->serial.get();
    QObject::connect(device, &GenericDevice::disconnected, m_d.get(), &DeviceEvents::disconnected);
    QObject::connect(device, &GenericDevice::ready, m_d.get(), &DeviceEvents::ready);
    FluoChannelStates* states = &m_d->states;
    device->setLifecycleHandlers(
        [device, states] {
            device->send(std::make_unique<RetrieveChannels>(*device, *states), true);
            return SerialDevice::Action::Deferred;
        },
        [] { return SerialDevice::Action::Succeeded; });

    const std::string stored =
        QSettings().value(SETTING, QString::fromStdString(DEFAULT_CONFIGURATION)).toString().toStdString();
    if (CONFIGURATIONS.count(stored)) {
        m_d->configuration = stored;
    } else if (const auto named = DISPLAY_NAMES.find(stored); named != DISPLAY_NAMES.end()) {
        setConfiguration(named->second, false);
    } else {
        hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, unknownConfiguration(stored));
    }
}

void FluoCoolLED::moveToThread(QThread* thread)
{
    m_d->serial->moveToThread(thread);
    m_d->QObject::moveToThread(thread);
}

FluoCoolLED::~FluoCoolLED()
{
    log()->debug("{}:{} Serial device {} stopping", ZV_HERE, m_d->serial->name());
    if (m_d->serial->isReady()) {
        try {
            switchOff();
        } catch (const std::exception& failure) {
            log()->warn("{}:{} Switching the LEDs off failed: {}", ZV_HERE, failure.what());
        }
    }
    // Lets the switch-off leave before the port closes.
    m_d->delays->delay(std::chrono::milliseconds(100));
}

bool FluoCoolLED::isReady() const
{
    return m_d->serial->isReady();
}

IFluoDevice::Configurations FluoCoolLED::availableConfigurations() const
{
    return CONFIGURATIONS;
}

std::string FluoCoolLED::configurationName() const
{
    return m_d->configuration;
}

bool FluoCoolLED::setConfiguration(const std::string& key, bool persist)
{
    if (!CONFIGURATIONS.count(key)) {
        log()->error("{}:{} {}", ZV_HERE, unknownConfiguration(key));
        return false;
    }
    m_d->configuration = key;
    m_d->states.set({});
    if (persist)
        QSettings().setValue(SETTING, QString::fromStdString(key));
    return true;
}

std::vector<zv::FluoChannel> FluoCoolLED::channels() const
{
    return CONFIGURATIONS.at(m_d->configuration);
}

void FluoCoolLED::switchOff()
{
    m_d->serial->send(std::make_unique<LEDSOff>(m_d->states), false);
}

void FluoCoolLED::select(const zv::FluoParameters& parameters)
{
    select(parameters.fluoChannel(), parameters.intensity().value());
}

void FluoCoolLED::select(zv::FluoChannel channel, int intensity)
{
    if (intensity < 0 || intensity > MAX_INTENSITY) {
        // The light source confirms only 0..199: anything else could never complete.
        log()->warn("{}:{} Intensity {} is outside 0..{}, using {}", ZV_HERE, intensity, MAX_INTENSITY,
                    std::clamp(intensity, 0, MAX_INTENSITY));
        intensity = std::clamp(intensity, 0, MAX_INTENSITY);
    }
    const auto& served = CONFIGURATIONS.at(m_d->configuration);
    FluoChannelStateArray requested{};
    for (std::size_t led = 0; led < requested.size(); ++led) {
        if (served[led] == channel)
            requested[led] = {true, intensity};
    }
    m_d->serial->send(std::make_unique<SelectChannel>(m_d->states, requested), false);
}

DeviceEvents* FluoCoolLED::events()
{
    return m_d.get();
}

FluoChannelStateArray FluoCoolLED::channelStates() const
{
    return m_d->states.get();
}

} // namespace zv::devices
