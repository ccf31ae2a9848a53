// A protocol's "events.json", read as parseEventResults reads it while a result is stored: it is
// refused with an exception (malformed JSON, a wrong shape, an unknown location) or gives entries
// at known locations whose time stamps are numbers.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/EventResults.h>

#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    static const std::filesystem::path file = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("zv-fuzz-events-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "events.json";
    }();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const LocationIdsByQuickId locations{{102000, zv::storage::LocationId(7)},
                                                {301000, zv::storage::LocationId(9)}};
    std::vector<zv::storage::EventEntry> entries;
    try {
        entries = parseEventResults(file.string(), zv::storage::ResultId(4), locations);
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& entry : entries) {
        zv::fuzz::check(entry.locationId.value() == 7 || entry.locationId.value() == 9, "a known location");
        zv::fuzz::check(entry.resultId.value() == 4, "the result");
        zv::fuzz::check(!entry.timing || !std::isnan(entry.timing->elapsed), "a time stamp that is a number");
    }
    return 0;
}
