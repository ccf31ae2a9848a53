// The FFT planner's records of its plans, kept beside FFTW's wisdom: whatever the file holds,
// reading it never throws, keeps at most its limit of plans, and what it kept writes and reads
// back the same.

#include "FuzzSupport.h"

#include <host/FftPlanRecords.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::gpu::host;
    FftPlanRecords records;
    try {
        records = parseFftPlanRecords(zv::fuzz::text(data, size));
    } catch (...) {
        zv::fuzz::check(false, "parseFftPlanRecords never throws");
    }
    zv::fuzz::check(records.size() <= MAX_FFT_PLAN_RECORDS, "at most the limit");
    zv::fuzz::check(parseFftPlanRecords(formatFftPlanRecords(records)) == records, "round trip");
    return 0;
}
