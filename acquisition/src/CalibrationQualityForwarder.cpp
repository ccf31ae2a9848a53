#include "acquisition/CalibrationQualityForwarder.h"

#include <devices/CalibrationEvents.h>
#include <logging/Logger.h>

#include <exception>

namespace zv::acquisition {

CalibrationQualityForwarder::CalibrationQualityForwarder(const devices::CalibrationEvents& events, QObject* parent)
    : QObject(parent), m_location(WellAddress(2147483647, 2147483647, ""), Position(), 0, "location", "Location")
{
    connect(&events, &devices::CalibrationEvents::calibrated, this, &CalibrationQualityForwarder::onCalibrated);
    connect(&events, &devices::CalibrationEvents::calibrationError, this,
            &CalibrationQualityForwarder::onCalibrationError);
}

CalibrationQualityForwarder::~CalibrationQualityForwarder() = default;

void CalibrationQualityForwarder::setCurrentLocationAndCycle(const Location& location, int cycle)
{
    m_location = location;
    m_cycle = cycle;
}

void CalibrationQualityForwarder::notifySkipping()
{
    emit newCalibrationQuality(m_cycle, m_location, CalibrationQuality::Bad);
}

void CalibrationQualityForwarder::onCalibrated(devices::calibration::CalibId id, CalibrationQuality quality)
{
    try {
        logger::getLogger("Acquisition")
            ->trace("{}:{} Calibrated; well: {}, cycle: {}, id: {}, quality: {}", ZV_HERE, m_location.well().str(),
                    m_cycle, id.id(), calibQualityToString(quality));
        emit newCalibrationQuality(m_cycle, m_location, quality);
    } catch (const std::exception& error) {
        logger::getLogger("Acquisition")->error("{}:{} Forwarding a calibration failed: {}", ZV_HERE, error.what());
    }
}

void CalibrationQualityForwarder::onCalibrationError()
{
    try {
        logger::getLogger("Acquisition")
            ->info("{}:{} Calibration error; well: {}, cycle: {}", ZV_HERE, m_location.well().str(), m_cycle);
        emit newCalibrationQuality(m_cycle, m_location, CalibrationQuality::Bad);
    } catch (const std::exception& error) {
        logger::getLogger("Acquisition")->error("{}:{} Forwarding a calibration failed: {}", ZV_HERE, error.what());
    }
}

} // namespace zv::acquisition
