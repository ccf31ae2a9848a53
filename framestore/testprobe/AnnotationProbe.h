#pragma once

// Test-only library: reads annotation records through their base classes from outside the
// frame-store library, as storage and the views do.

#include <framestore/annotations/Annotations.h>

#include <memory>
#include <string>

namespace zv::test {

/// The most derived record class of property, found by dynamic_cast in this library; "" when
/// it is no annotation record.
std::string annotationClassOf(const Property& property);

/// The "z" of a refractive-index plane reached through the base record, or -1 for any other record.
int riPlaneZ(const annotations::Annotations& record);

/// A clone made in this library through the virtual clone.
std::shared_ptr<Property> cloneHere(const annotations::Annotations& record);

/// A hologram record (index 7) built in this library and handed out as a base pointer.
std::shared_ptr<annotations::Annotations> hologramBuiltHere();

} // namespace zv::test
