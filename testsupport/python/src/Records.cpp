#include "Records.h"

#include <record_store/MetricValues.h>
#include <record_store/MipEntry.h>

#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>

#include <memory>

namespace py = pybind11;

namespace zv::testsupport {

void defineRecords(py::module_& module)
{
    // Location number 2 of the well at column 3, row 4, cycle 5, elapsed seconds as given.
    module.def(
        "metric_info",
        [](double elapsed) {
            storage::MetricInfo info;
            info.location = Location(WellAddress(3, 4, ""), Position(), 2, "location", "Location");
            info.cycle = CycleId(5);
            info.elapsed = elapsed;
            return info;
        },
        py::arg("elapsed"));
    // A MIP of rows x columns, element k is k, at location id 4 and cycle 6.
    module.def(
        "mip_entry",
        [](int rows, int columns) {
            auto data = std::make_unique<float[]>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
            for (int k = 0; k < rows * columns; ++k)
                data[k] = static_cast<float>(k);
            storage::MipEntry entry;
            entry.locationId = storage::LocationId(4);
            entry.cycle = CycleId(6);
            const annotations::RIVol volume(
                annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 1, "water",
                RIType(1.333), RIType(1.3), RIType(1.5), false, false, 0, 0.0, annotations::Annotations());
            entry.image = framedata::RIPlane({rows, columns}, std::move(data), annotations::RIPlane(volume, 0));
            entry.stdDev = 0.25;
            return entry;
        },
        py::arg("rows"), py::arg("columns"));
}

} // namespace zv::testsupport
