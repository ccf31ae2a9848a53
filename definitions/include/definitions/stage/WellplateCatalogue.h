#pragma once

#include "definitions/stage/CoordinateSystem.h"
#include "definitions/stage/WellPlate.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace zv::stage {

/// The plate models of the installation, read once per process from the "*.json" files of the
/// folder "wellplates" beside the binaries, each bound to this catalogue's coordinate system.
/// A catalogue object has no locking; several may be built on several threads.
class WellplateCatalogue
{
public:
    using Plates = std::map<boost::uuids::uuid, WellPlate>;

    static const boost::uuids::uuid model1Dish;
    static const boost::uuids::uuid model4Dish;
    static const boost::uuids::uuid model96Wells14mm;
    static const boost::uuids::uuid model96Wells6mm;

    /// Throws zv::RuntimeError when the plate files cannot be read or lack a built-in model.
    explicit WellplateCatalogue(const CoordinateSystem& coordinates);
    WellplateCatalogue(const WellplateCatalogue& other);
    WellplateCatalogue& operator=(const WellplateCatalogue& other);
    ~WellplateCatalogue();

    /// std::out_of_range for an unknown UUID.
    const WellPlate& at(const boost::uuids::uuid& uuid) const;
    /// Any UUID spelling the boost string generator takes; std::runtime_error when none.
    const WellPlate& at(const std::string& uuid) const;
    Plates::const_iterator begin() const;
    Plates::const_iterator end() const;
    std::uint64_t size() const;
    const CoordinateSystem& coordinates() const;

    /// The catalogue's current model of the plate (found by UUID, or by legacy name for a
    /// version-0 record) with the plate's coordinate system; an unknown plate comes back as it was.
    static WellPlate upgrade(const WellPlate& plate);

private:
    Plates m_plates;
    CoordinateSystem m_coordinates;
};

} // namespace zv::stage

namespace zv::tests {

/// Plate files come from folder instead of the installed one, and the plate table is emptied so
/// that the next use fills it from there; an empty path restores the installed folder. Not
/// synchronised with catalogues being built.
void setTestingWellplatesFolder(const boost::filesystem::path& folder);

} // namespace zv::tests
