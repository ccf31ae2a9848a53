/*
 * Sorts the outputs of the stain chain by their type and hands each to the manager. A value passes
 * from onNewData through a posted event to customEvent and on to handle, which therefore runs on
 * the thread this object lives on. Planes and volumes are relayed as signals only when the manager
 * accepts them.
 */
#include "StainManagerListener.h"

#include "api/NewStainsManager.h"

#include <processing/backend/ProcessingDataEvent.h>

#include <logging/Logger.h>

#include <boost/core/demangle.hpp>

#include <exception>

namespace zv::_private {

// A child of the manager, so that it moves to another thread with it.
StainManagerListener::StainManagerListener(NewStainsManager* manager) : QObject(manager), m_manager(manager) {}

StainManagerListener::~StainManagerListener()
{
    // No delivery may post to a half-destroyed object.
    detach();
}

void StainManagerListener::onNewData(const boost::any& data)
{
    processing::ProcessingDataEvent::post(this, new processing::ProcessingDataEvent(data));
}

void StainManagerListener::customEvent(QEvent* event)
{
    const auto expected = processing::ProcessingDataEvent::type();
    // Qt sends every event of a user-defined type here, and the cast below is valid only for this
    // one.
    if (event->type() != expected) {
        logger::getLogger("Api")->warn(
            "{}:{} Unexpectedly received an event of type {}, but StainManagerListener only expects events of type {}",
            ZV_HERE, static_cast<int>(event->type()), static_cast<int>(expected));
        return;
    }
    // Nothing may leave an event handler: a refusal of the chain is logged and the value dropped.
    try {
        handle(static_cast<processing::ProcessingDataEvent*>(event)->data());
    } catch (const std::exception& error) {
        logger::getLogger("Api")->error("{}:{} Handling a processing result failed: {}", ZV_HERE, error.what());
    }
}

void StainManagerListener::handle(const boost::any& value)
{
    // An empty value only withdraws a step's output.
    if (value.empty()) {
        return;
    }
    // The pointer form of any_cast matches the exact type and gives null otherwise, so at most one
    // branch applies and their order does not matter.
    if (const auto* volume = boost::any_cast<framedata::RIVol>(&value)) {
        m_manager->on_ri_volume(*volume);
    } else if (const auto* gradient = boost::any_cast<framedata::RIGradVol>(&value)) {
        // Must come before the signals: the bounds are read back from the manager once it has
        // taken this volume.
        m_manager->on_ri_grad_volume(*gradient);
        emit newRIGradBounds(m_manager->m_riGradBounds.first, m_manager->m_riGradBounds.second);
        emit m_manager->canCreateStainChanged(true);
    } else if (const auto* properties = boost::any_cast<StainProperties>(&value)) {
        m_manager->on_stain_properties(*properties);
    } else if (const auto* plane = boost::any_cast<framedata::StainedRIPlane>(&value)) {
        // The value is const here and annotate_plane changes its argument, so it works on a copy.
        // If it returns false, nothing is emitted.
        framedata::StainedRIPlane annotated(*plane);
        if (m_manager->annotate_plane(annotated)) {
            emit newStainedRIPlane(annotated);
        }
    } else if (const auto* stainedVolume = boost::any_cast<framedata::StainedRIVol>(&value)) {
        logger::getLogger("Api")->trace("{}:{} new framedata::StainedRIVol of depth {}", ZV_HERE,
                                        stainedVolume->dims()[0]);
        framedata::StainedRIVol annotated(*stainedVolume);
        if (m_manager->annotate_volume(annotated)) {
            emit newStainedRIVol(annotated);
        }
    } else {
        logger::getLogger("Api")->error("{}:{} Unknown type id {}", ZV_HERE,
                                        boost::core::demangle(value.type().name()));
    }
}

} // namespace zv::_private
