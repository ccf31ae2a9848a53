/*
 * Leaves the full-calibration bench set-up entirely to prepareTm1GlobalBench, so a change there
 * applies here too.
 */
#include <devices/testing/FullCalibrationBench.h>

#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/Tm1GlobalBench.h>

namespace zv::devices::test {

void prepareFullCalibrationBench(EmulatedInstrument& instrument)
{
    prepareTm1GlobalBench(instrument);
}

} // namespace zv::devices::test
