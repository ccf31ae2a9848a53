/*
 * Supplies a result file with a fixed set of rows, so that tests can refer to known ids, times and
 * parent links.
 */
#include "ResultFixtures.h"

#include <stdexcept>

namespace zv::storage::test {

std::string resultRowsScript()
{
    // Referenced rows come before the rows that point to them, so the script also runs with
    // foreign keys enforced. Population id 3 occurs under three results with different names: a
    // population is identified by its id together with its result.
    return R"(
INSERT INTO segmentation_result (id, name, protocol, protocol_name, protocol_version, cycle_first, cycle_last,
    cycle_stride, date, software_name, software_version, parent_id) VALUES
    (1, 'parent', '00000000-0000-0000-0000-000000000001', 'Cells', 1, 0, 1, 1, '2026-01-02 03:04:05', 'Test', '1.0', NULL),
    (2, 'child', '00000000-0000-0000-0000-000000000002', 'Bio', 1, 0, 1, 1, '2026-01-02 03:04:05', 'Test', '1.0', 1),
    (3, 'other', '00000000-0000-0000-0000-000000000003', 'Bio', 1, 0, 1, 1, '2026-01-02 03:04:05', 'Test', '1.0', NULL);
INSERT INTO population (id, name, result_id, compute_count) VALUES
    (0, 'AI', 1, 1), (3, 'Cells', 1, 0), (3, 'Bio', 2, 1), (3, 'Bio elsewhere', 3, 0);
INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) VALUES
    (5, 1, 0, 0.0001, 0, 1), (6, 0, 2, 0, 0, 2);
INSERT INTO measure_point (id, loc_id, cycle) VALUES (1, 5, 0), (2, 6, 0), (3, 6, 1);
INSERT INTO mip (id, measure_point_id, elapsed, std_dev) VALUES (1, 1, 90500, 0), (2, 2, 1000, 0), (3, 3, 2000, 0);
INSERT INTO metric (id, name, unit, ascii_unit) VALUES (3, 'Area', 'um2', 'um2'), (5, 'Perimeter', 'um', 'um'),
    (7, 'Volume', 'um3', 'um3');
INSERT INTO mask (id, result_id, mip_id, population_id, width, height) VALUES (1, 2, 1, 3, 1, 1);
INSERT INTO mask_object (result_id, mask_id, population_id, object_index) VALUES (2, 1, 3, 1), (2, 1, 3, 3);
)";
}

ResultDetailsFile::ResultDetailsFile()
{
    // The base class is constructed before this body runs, so the tables are already there when
    // the rows go in.
    run(resultRowsScript());
}

} // namespace zv::storage::test
