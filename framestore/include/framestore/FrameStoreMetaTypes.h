#pragma once

// Frame kinds as Qt meta-types, so that they travel in QVariants and queued signals (by their
// copy constructor: shared elements, cloned record).

#include <framestore/FrameKinds.h>

#include <QMetaType>

#include <list>

namespace zv {

/// Registers every frame kind under its bare, "framedata::" and "zv::framedata::" names, the
/// fluorescence image map (associative iterable) and the list of Rytov fields (sequential
/// iterable, also as "std::list<framedata::RytovField>"). Any thread; repeating changes nothing.
void registerFrameStoreMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(zv::framedata::FluoImage)
Q_DECLARE_METATYPE(zv::framedata::HardwareAutofocus)
Q_DECLARE_METATYPE(zv::framedata::HoloStack)
Q_DECLARE_METATYPE(zv::framedata::Hologram)
Q_DECLARE_METATYPE(zv::framedata::ImagRIPlane)
Q_DECLARE_METATYPE(zv::framedata::ImagRIVol)
Q_DECLARE_METATYPE(zv::framedata::RIGradPlane)
Q_DECLARE_METATYPE(zv::framedata::RIGradVol)
Q_DECLARE_METATYPE(zv::framedata::RIPlane)
Q_DECLARE_METATYPE(zv::framedata::RIVol)
Q_DECLARE_METATYPE(zv::framedata::RytovField)
Q_DECLARE_METATYPE(zv::framedata::SpectrumImage)
Q_DECLARE_METATYPE(zv::framedata::StainAlphaPlane)
Q_DECLARE_METATYPE(zv::framedata::StainAlphaVol)
Q_DECLARE_METATYPE(zv::framedata::StainedRIPlane)
Q_DECLARE_METATYPE(zv::framedata::StainedRIVol)
Q_DECLARE_METATYPE(zv::framedata::WhiteLight)
Q_DECLARE_METATYPE(zv::FluoImagesMap)
