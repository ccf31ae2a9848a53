// Date-time texts of stored records. Reading never throws; a date read prints and reads back
// to the same text.

#include "FuzzSupport.h"

#include <foundation/DateTime.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto value = zv::dateTimeFromIsoString(zv::fuzz::text(data, size));
    if (value.is_not_a_date_time())
        return 0;
    const std::string printed = zv::dateTimeToIsoString(value);
    zv::fuzz::check(zv::dateTimeToIsoString(zv::dateTimeFromIsoString(printed)) == printed, "text after a round trip");
    return 0;
}
