#include <hardware/serial/LineSplitter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::devices {
namespace {

std::vector<std::string> feedAll(LineSplitter& splitter, const std::vector<std::string>& chunks,
                                 bool* withinCap = nullptr)
{
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        const bool ok =
            splitter.feed(chunk.data(), chunk.size(), [&](const std::string& line) { lines.push_back(line); });
        if (withinCap)
            *withinCap = ok;
    }
    return lines;
}

TEST(LineSplitter, CutsAtTheTerminatorWhateverTheChunks)
{
    struct Case
    {
        const char* name;
        std::string terminator;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::size_t pending;
    };
    const std::vector<Case> cases = {
        {"one line", "\r\n", {"OK\r\n"}, {"OK"}, 0},
        {"bare line end", "\r\n", {"\r\n"}, {}, 0},
        {"two lines in one chunk", "\r\n", {"A\r\nB\r\n"}, {"A", "B"}, 0},
        {"terminator split across chunks", "\r\n", {"OK\r", "\nNEXT\r", "\n"}, {"OK", "NEXT"}, 0},
        {"byte by byte", "\r\n", {"P", "K", "\r", "\n"}, {"PK"}, 0},
        {"rest waits", "\r\n", {"A\r\nHALF"}, {"A"}, 4},
        {"lone CR is data", "\r\n", {"A\rB\r\n"}, {"A\rB"}, 0},
        {"stage terminator", "\r", {"R\r0,0,0\r\r"}, {"R", "0,0,0"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter(c.terminator);
        EXPECT_EQ(feedAll(splitter, c.chunks), c.lines);
        EXPECT_EQ(splitter.pending(), c.pending);
    }
}

TEST(LineSplitter, GivesUpPastTheCapacityWithoutTerminator)
{
    LineSplitter splitter("\r\n", 16);
    bool withinCap = true;
    EXPECT_EQ(feedAll(splitter, {std::string(16, 'x')}, &withinCap), std::vector<std::string>{});
    EXPECT_TRUE(withinCap);
    feedAll(splitter, {"y"}, &withinCap);
    EXPECT_FALSE(withinCap);
    EXPECT_EQ(splitter.pending(), 0u);
    // Lines longer than the cap are fine when they end in the same chunk.
    LineSplitter roomy("\r\n", 4);
    EXPECT_EQ(feedAll(roomy, {"0123456789\r\n"}, &withinCap), std::vector<std::string>{"0123456789"});
    EXPECT_TRUE(withinCap);
}

} // namespace
} // namespace zv::devices
