// What a protocol script writes on its output channels, in reads of the sizes the input picks:
// the parser never throws, and each line end yields at most one progress value.

#include "FuzzSupport.h"

#include <kelvo_analytics/PythonProcess.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics;
    if (size < 1)
        return 0;
    static const auto process = PythonProcess::run("/nonexistent/script.py", "/nonexistent/python", {}, {}, {});
    std::size_t values = 0;
    const auto connection = QObject::connect(process.get(), &PythonProcess::progress, [&](double) { ++values; });
    const std::size_t step = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t length = std::min(step, size - at);
        process->parseOutput(static_cast<int>(data[at] % 2), zv::fuzz::bytes(data + at, length));
    }
    process->flushOutput();
    QObject::disconnect(connection);
    std::size_t lineEnds = 2; // the flush of each channel
    for (std::size_t at = 1; at < size; ++at)
        lineEnds += data[at] == '\n' || data[at] == '\r';
    zv::fuzz::check(values <= lineEnds, "one value a line at most");
    return 0;
}
