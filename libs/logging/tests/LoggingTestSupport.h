#pragma once

#include <logging/Logger.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::test {

/// Every test starts and ends with the facade uninitialised and the default level at debug.
class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    static void restore()
    {
        zv::logger::reset();
        zv::logger::setLevelForAllLoggers(spdlog::level::debug);
    }

    /// The lines of a file, each still ending in CR LF.
    static std::vector<std::string> fileLines(const std::filesystem::path& path)
    {
        zv::logger::flush();
        std::vector<std::string> lines;
        const std::string text = readFile(path);
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            lines.push_back(text.substr(start, end - start));
            start = end;
        }
        return lines;
    }

    TemporaryDir dir;
};

} // namespace zv::test
