/*
 * Makes the frame types known to Qt's meta-type system by name, so that they can be looked up from
 * text and carried in variants and queued signals. Each frame type gets three spellings of its
 * name, and the fluorescence map additionally gets conversions that let generic code iterate over
 * it.
 */
#include "framestore/FrameStoreMetaTypes.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>

#include <string>

namespace zv {

namespace {

// Registers T under its bare and its qualified spellings, since Qt looks types up by text. For the
// alias "RIVol" these are "RIVol", "framedata::RIVol" and "zv::framedata::RIVol", all leading to
// the same type.
template <typename T>
void registerThreeNames(const std::string& alias)
{
    for (const std::string& name : {alias, "framedata::" + alias, "zv::framedata::" + alias})
        qRegisterMetaType<T>(QMetaObject::normalizedType(name.c_str()).constData());
}

/// The map is declared as a whole, under its alias, so Qt's container declaration, which would
/// add the iterable conversions, does not apply to it.
void registerFluoMapIterable()
{
    const QMetaType from = QMetaType::fromType<FluoImagesMap>();
    const QMetaType to = QMetaType::fromType<QIterable<QMetaAssociation>>();
    // Qt refuses a second converter for the same pair of types with a warning, so both
    // registrations are guarded and this function can run repeatedly.
    if (!QMetaType::hasRegisteredConverterFunction(from, to)) {
        // The iterable stores a pointer to the map and copies no entries, so it must not outlive
        // the map. This one is built from a const map, for reading.
        QMetaType::registerConverter<FluoImagesMap, QIterable<QMetaAssociation>>([](const FluoImagesMap& map) {
            return QIterable<QMetaAssociation>(QMetaAssociation::fromContainer<FluoImagesMap>(), &map);
        });
    }
    // The mutable view is a separate registration from the converter: it starts from a non-const
    // map, so changes made through the iterable reach the original container.
    if (!QMetaType::hasRegisteredMutableViewFunction(from, to)) {
        QMetaType::registerMutableView<FluoImagesMap, QIterable<QMetaAssociation>>([](FluoImagesMap& map) {
            return QIterable<QMetaAssociation>(QMetaAssociation::fromContainer<FluoImagesMap>(), &map);
        });
    }
}

} // namespace

// Must run before code looks these types up by name. Running it again maps the same names to the
// same types.
void registerFrameStoreMetaTypes()
{
    using namespace framedata;
    registerThreeNames<FluoImage>("FluoImage");
    registerThreeNames<FluoImagesMap>("FluoImagesMap");
    registerFluoMapIterable();
    registerThreeNames<HardwareAutofocus>("HardwareAutofocus");
    registerThreeNames<HoloStack>("HoloStack");
    registerThreeNames<Hologram>("Hologram");
    registerThreeNames<ImagRIPlane>("ImagRIPlane");
    registerThreeNames<ImagRIVol>("ImagRIVol");
    registerThreeNames<RIGradPlane>("RIGradPlane");
    registerThreeNames<RIGradVol>("RIGradVol");
    registerThreeNames<RIPlane>("RIPlane");
    registerThreeNames<RIVol>("RIVol");
    registerThreeNames<RytovField>("RytovField");
    registerThreeNames<SpectrumImage>("SpectrumImage");
    registerThreeNames<StainAlphaPlane>("StainAlphaPlane");
    registerThreeNames<StainAlphaVol>("StainAlphaVol");
    registerThreeNames<StainedRIPlane>("StainedRIPlane");
    registerThreeNames<StainedRIVol>("StainedRIVol");
    registerThreeNames<WhiteLight>("WhiteLight");
    // The list gets this single spelling, so a lookup by text has to use it.
    qRegisterMetaType<std::list<RytovField>>("std::list<framedata::RytovField>");
}

} // namespace zv
