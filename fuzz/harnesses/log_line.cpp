// Lines of log files. Parsing never throws; a line read gives its fields back when it is
// written again in the default form.

#include "FuzzSupport.h"

#include <logging/LogLine.h>

#include <spdlog/common.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto line = zv::logger::parseDefaultPattern(zv::fuzz::text(data, size));
    if (!line)
        return 0;
    const auto levelName = spdlog::level::to_string_view(line->level);
    const std::string written = "[" + line->datetime + "] [" + line->library + "] ["
                                + std::string(levelName.data(), levelName.size()) + "] [" + std::to_string(line->thread)
                                + "] " + line->file + ":" + std::to_string(line->line) + " " + line->msg;
    const auto again = zv::logger::parseDefaultPattern(written);
    zv::fuzz::check(again.has_value(), "line written again");
    zv::fuzz::check(again->level == line->level && again->thread == line->thread && again->line == line->line,
                    "numbers after a round trip");
    return 0;
}
