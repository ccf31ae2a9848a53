#pragma once

// Plates of the installed catalogue, areas and grid scans for the acquisition tests.

#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/LocalTranslation.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>

namespace zv::acquisition::fixtures {

inline WellPlate cataloguePlate(const boost::uuids::uuid& uuid)
{
    return stage::WellplateCatalogue(CoordinateSystem()).at(uuid);
}

/// x along the columns, y along the rows, as the stage's default axes give them (y downwards).
inline LocalTranslationVectors vectorsMm(double xMm, double yMm)
{
    return {Size2DProperty(Distance(xMm * 1e-3), Distance(0.0), "local_translation_vector_x", ""),
            Size2DProperty(Distance(0.0), Distance(-yMm * 1e-3), "local_translation_vector_y", "")};
}

inline ParametrizedArea area(const WellAddress& from, const WellAddress& to, const GridScan& gridscan = GridScan(),
                             const FluoParametersList& fluo = FluoParametersList())
{
    return ParametrizedArea("Area", gridscan, 1, fluo, from, to, ParametrizedArea::UserAnnotations());
}

inline Size2DProperty offsetMm(double xMm, double yMm)
{
    return Size2DProperty(Distance(xMm * 1e-3), Distance(yMm * 1e-3), "offset", "");
}

} // namespace zv::acquisition::fixtures
