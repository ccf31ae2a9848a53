/*
 * Answers questions about annotation records from inside a second library, so that a caller can
 * compare the answers with its own. Two functions inspect a record by dynamic_cast, one copies a
 * record through its virtual clone, and one builds a record here and returns it under a base type.
 * No state is kept between calls: a result depends on the argument, or on fixed values for the
 * hologram.
 */
#include "AnnotationProbe.h"

#include <framestore/annotations/DevelAnnotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HardwareAutofocus.h>
#include <framestore/annotations/Hologram.h>
#include <framestore/annotations/PlaneAnnotations.h>
#include <framestore/annotations/RIGradPlane.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RytovField.h>
#include <framestore/annotations/StainedPlane.h>

namespace zv::test {

namespace {

template <typename T>
bool is(const Property& property)
{
    // The pointer form yields null on a mismatch instead of throwing. It also accepts classes
    // derived from T, which is why the order of tests in annotationClassOf matters.
    return dynamic_cast<const T*>(&property) != nullptr;
}

} // namespace

std::string annotationClassOf(const Property& property)
{
    namespace a = annotations;
    // Most derived first.
    if (is<a::Hologram>(property))
        return "Hologram";
    if (is<a::HoloStack>(property))
        return "HoloStack";
    if (is<a::HardwareAutofocus>(property))
        return "HardwareAutofocus";
    if (is<a::RIGradPlane>(property))
        return "RIGradPlane";
    if (is<a::RIGradVol>(property))
        return "RIGradVol";
    if (is<a::RIPlane>(property))
        return "RIPlane";
    if (is<a::RIVol>(property))
        return "RIVol";
    if (is<a::RytovField>(property))
        return "RytovField";
    if (is<a::StainedPlane>(property))
        return "StainedPlane";
    if (is<a::StainedVol>(property))
        return "StainedVol";
    if (is<a::PlaneAnnotations>(property))
        return "PlaneAnnotations";
    if (is<a::VolumeAnnotations>(property))
        return "VolumeAnnotations";
    if (is<FluoAnnotations>(property))
        return "FluoAnnotations";
    if (is<DevelAnnotations>(property))
        return "DevelAnnotations";
    if (is<DevelStackAnnotations>(property))
        return "DevelStackAnnotations";
    // Has to stay behind the other records: a Hologram, for one, would pass this test too.
    if (is<a::Annotations>(property))
        return "Annotations";
    return std::string();
}

int riPlaneZ(const annotations::Annotations& record)
{
    const auto* plane = dynamic_cast<const annotations::RIPlane*>(&record);
    // -1 stands for the wrong class. A RIPlane whose z child has another type makes z() throw
    // instead.
    return plane == nullptr ? -1 : plane->z().value();
}

std::shared_ptr<Property> cloneHere(const annotations::Annotations& record)
{
    return record.clone();
}

std::shared_ptr<annotations::Annotations> hologramBuiltHere()
{
    return std::make_shared<annotations::Hologram>(BandPass1024(256.0, 256.0, 170.0, "BandPass"), 7);
}

} // namespace zv::test
