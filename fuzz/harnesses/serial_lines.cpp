// Bytes received on a serial line, cut into lines. Whatever the chunks, the lines are those of
// the whole input cut at once; none is empty or holds the terminator; the rest without
// terminator never outgrows the cap.
//
// Input: one byte choosing the terminator, one the chunk pattern and the cap, then the bytes.

#include "FuzzSupport.h"

#include <hardware/serial/LineSplitter.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const char* const terminators[] = {"\r\n", "\r", "\n", "\n\r\n"};
    const std::string terminator = terminators[data[0] % 4];
    const std::size_t step = data[1] % 16 + 1;
    const std::size_t capacity = data[1] & 0x80 ? 32 : zv::devices::LineSplitter::DEFAULT_CAPACITY;
    const std::string bytes = zv::fuzz::text(data + 2, size - 2);

    zv::devices::LineSplitter splitter(terminator, capacity);
    std::vector<std::string> lines;
    bool withinCap = true;
    for (std::size_t at = 0; at < bytes.size() && withinCap; at += step) {
        const std::string chunk = bytes.substr(at, step);
        withinCap = splitter.feed(chunk.data(), chunk.size(), [&](const std::string& line) { lines.push_back(line); });
        zv::fuzz::check(splitter.pending() <= capacity, "the rest stays within the cap");
    }
    for (const auto& line : lines) {
        zv::fuzz::check(!line.empty(), "no empty line");
        zv::fuzz::check(line.find(terminator) == std::string::npos, "no terminator inside a line");
    }
    if (!withinCap)
        return 0;

    std::vector<std::string> whole;
    std::size_t start = 0;
    for (auto end = bytes.find(terminator); end != std::string::npos; end = bytes.find(terminator, start)) {
        if (end > start)
            whole.push_back(bytes.substr(start, end - start));
        start = end + terminator.size();
    }
    zv::fuzz::check(lines == whole, "the same lines as the whole input cut at once");
    zv::fuzz::check(splitter.pending() == bytes.size() - start, "the rest is what follows the last terminator");
    return 0;
}
