/*
 * Turns values from the processing side into typed Qt signals. onNewData() only posts an event to
 * the listener itself, and customEvent() later picks the signal that fits the type of the value.
 * The stages connect to these signals directly, so their slots run within customEvent() and not
 * within the call that delivered the data.
 */
#include "processing/ppmgmt/Listener.h"

#include "SlotGuard.h"

#include <processing/backend/ProcessingDataEvent.h>

#include <logging/Logger.h>

#include <boost/core/demangle.hpp>

namespace zv::postprocessing {

Listener::Listener() : QObject(nullptr) {}

Listener::~Listener()
{
    // No delivery may post to a half-destroyed object.
    detach();
}

void Listener::onNewData(const boost::any& data)
{
    processing::ProcessingDataEvent::post(this, new processing::ProcessingDataEvent(data));
}

void Listener::customEvent(QEvent* event)
{
    runGuarded(ZV_HERE, "Listener::customEvent", [&] {
        const auto expected = processing::ProcessingDataEvent::type();
        // The static_cast below relies on this check.
        if (event->type() != expected) {
            logger::getLogger("Processing")
                ->error("{}:{} Unexpectedly received an event of type {}, but Listener only expects events of type {}",
                        ZV_HERE, static_cast<int>(event->type()), static_cast<int>(expected));
            return;
        }
        const boost::any value = static_cast<processing::ProcessingDataEvent*>(event)->data();
        // An empty value carries no result and is dropped without an error entry.
        if (value.empty()) {
            return;
        }
        const std::string typeName = boost::core::demangle(value.type().name());
        logger::getLogger("Processing")->trace("{}:{} Finished computation with output type {}", ZV_HERE, typeName);
        // any_cast matches the exact type and does not convert: a float would not become a
        // threshold but end in the error branch. A new kind of output needs its own signal and
        // branch here.
        if (const auto* plane = boost::any_cast<framedata::StainedRIPlane>(&value)) {
            emit newStainedRIPlane(*plane);
        } else if (const auto* volume = boost::any_cast<framedata::RIVol>(&value)) {
            emit newRIVol(*volume);
        } else if (const auto* gradient = boost::any_cast<framedata::RIGradVol>(&value)) {
            emit newRIGradVol(*gradient);
        } else if (const auto* image = boost::any_cast<framedata::FluoImage>(&value)) {
            emit newFluoImage(*image);
        } else if (const auto* histogram = boost::any_cast<algochain::parameters::Histogram>(&value)) {
            emit newHistogram(*histogram);
        } else if (const auto* threshold = boost::any_cast<double>(&value)) {
            emit newThreshold(*threshold);
        } else {
            logger::getLogger("Processing")->error("{}:{} Unknown type id {}", ZV_HERE, typeName);
        }
    });
}

} // namespace zv::postprocessing
